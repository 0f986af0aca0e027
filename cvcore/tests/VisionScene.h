// A viewer's side of the vision core for the tests of its units: the
// regions, a YUY2 or RGB picture drawn from flat grey areas and squares,
// and the sample times. Pictures are analysed as a viewer hands them over
// (one noteSampleTime, one processFrame); the units are reached by their
// ChgUuid to read what they found. Used on the test's thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_Background.h"
#include "cvcore/vision/DxVr_ComputerVisionCoreImpl.h"
#include "domainschema/GeometryRecords.gen.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"
#include "kscore/base/ExecutionModel.h"
#include "kscore/base/UConvContext.h"

namespace ks::cvtest {

// 40 ms, a picture of a 25-a-second stream, in 100-ns units.
inline constexpr std::int64_t kFrame = 400000;
inline constexpr std::int64_t kSecond = 10000000;

// A region coordinate (1/100000 of the picture) of pixel `p` of `extent`,
// rounded up so that the core's truncating conversion gives `p` back.
inline std::int32_t units(int p, int extent) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(p) * 100000 + extent - 1) / extent);
}

struct IdleTimer final : KsTimer {
  int start(KsTimerCallback*, std::uint32_t) override { return 1; }
  void stop() override {}
};

struct Site final : DxVr_ComputerVisionSite {
  std::unique_ptr<DX_SetImageProcessRec> regions = newDX_SetImageProcessRec();
  std::unique_ptr<UConvContext> converter = newUConvContext("big5");
  UConvContext& textConverter() override { return *converter; }
  void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec>) override {}
  const DX_SetImageProcessRec* imageProcessConfig() override { return regions.get(); }
};

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

class Scene {
 public:
  Scene(int width, int height, DxVr_Layout layout = DxVr_Layout::kYuy2)
      : picture(static_cast<std::size_t>(width) * height * bytesPerPixel(layout)),
        width_(width),
        height_(height),
        layout_(layout) {
    fill(60);
  }

  // A region of the whole picture with an object detector of `method`:
  // its working image is the picture itself, every picture is analysed,
  // and an object's trajectory is 10 points long.
  IP_ObjDetectionRec& objectRegion(const std::string& uuid, std::int32_t method) {
    ImageProcessRec& region = addRegion(uuid);
    region.IP_ObjDetection.reset(newIP_ObjDetectionRec());
    IP_ObjDetectionRec& detector = *region.IP_ObjDetection;
    detector.Method = method;
    detector.BufferSize = width_ * height_;
    detector.TrackSteps = 10;
    return detector;
  }
  // A motion region of the whole picture at working size 1:1.
  IP_SoftMotionRec& motionRegion(const std::string& uuid, std::int32_t threshold) {
    ImageProcessRec& region = addRegion(uuid);
    region.IP_SoftMotion.reset(newIP_SoftMotionRec());
    IP_SoftMotionRec& motion = *region.IP_SoftMotion;
    motion.BufferSize = width_ * height_;
    motion.Threshold = threshold;
    return motion;
  }
  ImageProcessRec& region(const std::string& uuid) {
    for (ImageProcessRec* r : site.regions->ImageProcess)
      if (r && r->ChgUuid == uuid) return *r;
    throw std::logic_error("no region " + uuid);
  }
  // A rectangle area of picture pixels, right and bottom exclusive.
  std::unique_ptr<IP_RoiRec> area(int left, int top, int right, int bottom) const {
    auto roi = newIP_RoiRec();
    roi->Rectangle.reset(newRectangleRec());
    roi->Rectangle->Left = units(left, width_);
    roi->Rectangle->Top = units(top, height_);
    roi->Rectangle->Right = units(right, width_);
    roi->Rectangle->Bottom = units(bottom, height_);
    return roi;
  }

  // Builds the units for the regions added so far.
  void start(bool overlay = false, bool smartSearch = false) {
    auto config = newDX_ConfigureCompVisionCoreRec();
    config->Overlay = overlay;
    config->Capture = true;
    config->SmartSearch = smartSearch;
    core.setConfiguration(std::move(config));
    core.requestReinit();
    auto format = newRawVideoRec();
    format->Width = width_;
    format->Height = height_;
    core.setVideoFormat(*format);
  }

  // Every pixel of the picture grey `y`.
  void fill(int y) { square(0, 0, std::max(width_, height_), y); }
  // A grey square (luma `y` and neutral chroma, or `y` in every colour)
  // with its top-left corner at (x0, y0), cut at the picture's edges.
  void square(int x0, int y0, int side, int y) {
    const int bytes = bytesPerPixel(layout_);
    for (int row = std::max(0, y0); row < std::min(height_, y0 + side); ++row)
      for (int x = std::max(0, x0); x < std::min(width_, x0 + side); ++x) {
        std::uint8_t* p = &picture[(static_cast<std::size_t>(row) * width_ + x) * bytes];
        if (layout_ == DxVr_Layout::kYuy2) {
          p[0] = static_cast<std::uint8_t>(y);
          p[1] = 128;
        } else {
          p[0] = p[1] = p[2] = static_cast<std::uint8_t>(y);
        }
      }
  }
  // The bytes of pixel (x, y).
  const std::uint8_t* pixel(int x, int y) const {
    return &picture[(static_cast<std::size_t>(y) * width_ + x) * bytesPerPixel(layout_)];
  }
  // Hands the picture over as a new sample of time `time`.
  void show(std::int64_t time) {
    sample_->T = time;
    core.noteSampleTime(*sample_);
    core.processFrame(picture.data(), width_ * bytesPerPixel(layout_), static_cast<int>(layout_));
  }
  // `count` pictures as they are, one a frame from `time`; returns the next picture's time.
  std::int64_t showFor(int count, std::int64_t time) {
    for (int i = 0; i < count; ++i, time += kFrame) show(time);
    return time;
  }

  DxVr_Background& background(const std::string& uuid) {
    auto* unit = dynamic_cast<DxVr_Background*>(core.unit(uuid));
    if (!unit) throw std::logic_error("no background unit " + uuid);
    return *unit;
  }
  // The objects the unit found in its last analysed picture, or, for the
  // models that find no objects (Methods 32, 64 and 128), the box around
  // the foreground they left in the unit's plane.
  std::vector<Box> found(const std::string& uuid) {
    DxVr_Background& unit = background(uuid);
    std::vector<Box> boxes;
    const int method = unit.config().Method;
    if (method == kMethodHistogramModel || method == kMethodMixtureModel || method == kMethodBright) {
      const Wtk_DibSection& plane = *unit.workImage();
      int left = width_, top = height_, right = -1, bottom = -1;
      for (int y = 0; y < unit.workingHeight(); ++y)
        for (int x = 0; x < unit.workingWidth(); ++x)
          if (plane.bits()[static_cast<std::ptrdiff_t>(y) * plane.stride() + x]) {
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
          }
      if (right >= 0) boxes.push_back({left, top, right - left + 1, bottom - top + 1});
      return boxes;
    }
    if (const FrameMetadata* objects = unit.lastObjects())
      for (const auto& o : objects->objects)
        if (o->width > 0) boxes.push_back({o->x, o->y, o->width, o->height});
    return boxes;
  }

  Site site;
  DxVr_ComputerVisionCoreImpl core{site, [] { return std::make_unique<IdleTimer>(); }};
  // YUY2 (Y U Y V, two bytes a pixel) or RGB (three).
  std::vector<std::uint8_t> picture;

 private:
  ImageProcessRec& addRegion(const std::string& uuid) {
    auto region = newImageProcessRec();
    region->RegionName = "r-" + uuid;
    region->ChgUuid = uuid;
    ImageProcessRec& made = *region;
    site.regions->ImageProcess.append(std::move(region));
    return made;
  }

  int width_, height_;
  DxVr_Layout layout_;
  std::unique_ptr<MediaSampleRec> sample_ = newMediaSampleRec();
};

// Whether `b` lies on `expected`, each edge within `slack` pixels.
inline bool near(const Box& b, const Box& expected, int slack = 3) {
  auto close = [slack](int a, int e) { return a >= e - slack && a <= e + slack; };
  return close(b.x, expected.x) && close(b.y, expected.y) && close(b.x + b.width, expected.x + expected.width) &&
         close(b.y + b.height, expected.y + expected.height);
}
inline bool near(const Box& b, int x, int y, int side, int slack = 3) { return near(b, Box{x, y, side, side}, slack); }

}  // namespace ks::cvtest
