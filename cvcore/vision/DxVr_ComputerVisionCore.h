// The computer-vision core as its owner sees it: told the switches, the
// picture size and every sample time, it analyses each new decoded picture
// with one function unit per configured region, draws the units'
// indications into the picture and reports through its site as owned
// MediaFeedback records. Also the owner's side of that contract.
//
// The core is owned by one viewer (or a replay) and every call, its
// timer's included, arrives on that owner's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ks {

class DX_ConfigureCompVisionCoreRec;
class DX_SetImageProcessRec;
class KsTimer;
class MediaSampleRec;
class MQ_MediaFeedbackRec;
class RawVideoRec;
class UConvContext;

// The picture layouts the units read and draw on, as processFrame's codes.
enum class DxVr_Layout : int { kYuy2 = 1, kRgb888 = 2 };

// "YUY2/C2" or "RGB888/C3".
const char* layoutText(DxVr_Layout layout);
// The layout of a processFrame code; false for any other code.
bool layoutOfCode(int code, DxVr_Layout& layout);
// Bytes a pixel takes in the layout.
inline int bytesPerPixel(DxVr_Layout layout) { return layout == DxVr_Layout::kYuy2 ? 2 : 3; }

// What the core needs of its owner. Called on the owner's thread.
class DxVr_ComputerVisionSite {
 public:
  virtual ~DxVr_ComputerVisionSite() = default;
  // The converter the units draw their texts with.
  virtual UConvContext& textConverter() = 0;
  virtual void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) = 0;
  // The regions to analyse, lent; null when there are none.
  virtual const DX_SetImageProcessRec* imageProcessConfig() = 0;
};

class DxVr_ComputerVisionCore {
 public:
  virtual ~DxVr_ComputerVisionCore() = default;
  // Set before the first picture.
  virtual void setConfiguration(std::unique_ptr<DX_ConfigureCompVisionCoreRec> config) = 0;
  // The site's regions are read again at the next setVideoFormat.
  virtual void requestReinit() = 0;
  virtual void setVideoFormat(const RawVideoRec& format) = 0;
  // A sample with a new time makes its picture due for analysis.
  virtual void noteSampleTime(const MediaSampleRec& sample) = 0;
  // `code` 1 ("YUY2/C2") or 2 ("RGB888/C3"); the picture, `stride` bytes a
  // row and of the size last given, may be drawn on.
  virtual void processFrame(std::uint8_t* bits, int stride, int code) = 0;
};

// Makes the core's timers. A viewer's core takes window timers of its
// thread's apartment; a replay drives them by the clip's time instead.
using DxVr_TimerFactory = std::function<std::unique_ptr<KsTimer>()>;

// `site` outlives the core. Without a factory the timers are made on the
// calling thread's apartment when first needed.
std::unique_ptr<DxVr_ComputerVisionCore> createComputerVisionCore(DxVr_ComputerVisionSite& site,
                                                                  DxVr_TimerFactory timers = {});

}  // namespace ks
