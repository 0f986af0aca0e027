// The vision core as its function units see it: the picture size and the
// core's switches, the owner's site, and where the units' reports go.
// Implemented by the core; a unit keeps it for its life and calls it on the
// core's thread.
#pragma once

#include <cstdint>
#include <string>

namespace ks {

class DxVr_ComputerVisionSite;
class IP_TripwireRec;

class DxVr_UnitCore {
 public:
  // The picture size in pixels.
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual bool overlay() const = 0;
  virtual bool smartSearch() const = 0;
  // The owner: its text converter and its road to the recorder.
  virtual DxVr_ComputerVisionSite& site() = 0;

  // A region's channel-control request, held back while another region's
  // is remembered.
  virtual void sendChannelControl(const std::string& text, std::int64_t time) = 0;
  // Sent only while the core captures.
  virtual void raiseAlarm(const std::string& text, std::int64_t time) = 0;
  // A tripwire's count message ("R" after the IVID for the inverse sense);
  // nothing while the core does not capture or without an IVID.
  virtual void sendTripwireCount(std::int64_t time, const IP_TripwireRec& tripwire, std::int32_t count,
                                 bool inverse) = 0;

 protected:
  // Units never own the core.
  ~DxVr_UnitCore() = default;
};

}  // namespace ks
