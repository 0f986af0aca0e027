// The computer-vision core as the thread viewers see it: told the picture
// format, the sample times and each decoded picture, it analyses them and
// reports through its site. The analysis units themselves are not part of
// the live-view engine; the core made here takes the configuration and the
// pictures and reports nothing.
//
// Owned by one thread viewer and used on its thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace ks {

class DX_SetImageProcessRec;
class MQ_MediaFeedbackRec;
class RawVideoRec;

// Picture layouts of processFrame.
inline constexpr int kVisionYuy2 = 1;
inline constexpr int kVisionRgb888 = 2;

class DxVr_ComputerVisionSite {
 public:
  virtual ~DxVr_ComputerVisionSite() = default;
  virtual void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) = 0;
  // Null while no configuration is set.
  virtual const DX_SetImageProcessRec* imageProcessConfig() = 0;
};

struct DxVr_CoreConfiguration {
  bool capture = true;
  bool overlay = true;
  bool smartSearch = false;
};

class DxVr_ComputerVisionCore {
 public:
  virtual ~DxVr_ComputerVisionCore() = default;
  virtual void setConfiguration(const DxVr_CoreConfiguration& config) = 0;
  // The site's configuration is read again before the next picture.
  virtual void requestReinit() = 0;
  virtual void setVideoFormat(const RawVideoRec& format) = 0;
  virtual void noteSampleTime(std::int64_t time) = 0;
  // `layout` kVisionYuy2 or kVisionRgb888; the picture may be drawn on.
  virtual void processFrame(std::uint8_t* picture, int stride, int layout) = 0;
};

std::unique_ptr<DxVr_ComputerVisionCore> createComputerVisionCore(DxVr_ComputerVisionSite& site);

}  // namespace ks
