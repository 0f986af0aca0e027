// The text a thread viewer draws over each presented picture: the time of
// the last decoded sample and the channel's name (":textoverlay01:"), or one
// line of description and time on black (":textoverlay02:"). It is drawn
// into the device's back buffer, between the picture and Present.
//
// Owned by its thread viewer; used on the viewer's thread.
#pragma once

#include <cstdint>
#include <string>

namespace ks {

class Nm_Device;
class Nm_DeviceGroup;

enum class Nm_OverlayMode : int { kNoOverlay = 0, kTextOverlay1 = 1, kTextOverlay2 = 2 };

class Nm_TimeOverlay {
 public:
  void noteSampleTime(std::int64_t time) { lastSampleTime_ = time; }
  // "ChannelName" and "ChannelDescription"; other names are ignored.
  void setGeneralValue(const std::string& name, const std::string& value);

  // Onto the back buffer of `device`, taken at `width` x `height`: nothing
  // on a device that is not ready, without a mode, or 160 pixels wide or
  // narrower.
  void draw(Nm_OverlayMode mode, Nm_Device& device, int width, int height, Nm_DeviceGroup& group) const;

  const std::u16string& channelName() const { return channelName_; }
  const std::u16string& channelDescription() const { return channelDescription_; }

 private:
  std::int64_t lastSampleTime_ = 0;
  std::u16string channelName_;
  std::u16string channelDescription_;
};

}  // namespace ks
