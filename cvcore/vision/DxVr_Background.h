// The background model of one region: a per-pixel model of the region's
// background learned on a small grey working image (Gaussian, histogram,
// edge or one of the imaging layer's models, as Method says), the
// foreground of each analysed picture cut into objects that are tracked
// from picture to picture, objects that stand still reported as "Missing"
// or "Foreign" inside the areas named for them, tripwire crossings counted
// and sent; or, with Method 4, active contours drawn to the foreground.
//
// Made and owned by the vision core; used on its thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cvcore/vision/ContourSet.h"
#include "cvcore/vision/DxVr_CvFuncUnit.h"
#include "cvcore/vision/FrameMetadata.h"

namespace ks {

// The model kinds of IP_ObjDetection's Method.
enum DxVr_BackgroundMethod : std::int32_t {
  kMethodGaussian = 1,
  kMethodHistogram = 2,
  kMethodContours = 4,
  kMethodEdges = 16,
  kMethodHistogramModel = 32,
  kMethodMixtureModel = 64,
  kMethodBright = 128,
};

class DxVr_Background final : public DxVr_CvFuncUnit {
 public:
  static constexpr int kLearnFrames = 10;
  static constexpr std::size_t kHistoryLists = 3;
  // The trajectory window of a region whose TrackSteps is left out or too
  // short to show whether an object moves.
  static constexpr std::int32_t kDefaultTrackSteps = 10;
  // The longest trajectory window: every tracked object's trajectory is
  // copied on every analysed picture, so its length is memory and time
  // spent on each object as it ages. 256 pictures are over 10 s of a
  // stream of 25 a second with every picture analysed; the alarms' own
  // times (TimeForeign, TimeMissing) say how long an object must stand.
  static constexpr std::int32_t kMaxTrackSteps = 256;

  explicit DxVr_Background(DxVr_UnitCore& core) : DxVr_CvFuncUnit(core) {}
  // Releases a named model of the imaging layer.
  ~DxVr_Background() override;

  DxVr_UnitKind kind() const override { return DxVr_UnitKind::kObjects; }
  // Sends zero counts for every tripwire, at time 0.
  void reset() override;
  void analyseFrame(std::uint8_t* bits, int stride, DxVr_Layout layout, std::int64_t time) override;

  // For observers on the core's thread.
  int frameCount() const { return frameCount_; }
  std::int32_t minObjectArea() const { return minObjectArea_; }
  std::int32_t maxObjectArea() const { return maxObjectArea_; }
  const FrameMetadata* lastObjects() const { return history_.empty() ? nullptr : history_.back().get(); }
  const ContourSet* contours() const { return contourSet_.get(); }
  const IP_ObjDetectionRec& config() const { return *config_; }
  std::int32_t maxObjects() const { return maxObjects_; }

 protected:
  void initRegion(int left, int top, int right, int bottom) override;

 private:
  // Model and foreground (DxVr_Background.cpp).
  bool resetAndPace(std::int64_t time);
  void resetModel();
  void normalizeHistogram(int mode);
  // The number of foreground pixels written into the plane.
  int extractForeground(int shift);
  int findBrightnessShift();
  void foreground();
  void updateModel();
  void updateHistogramModel();
  void followContours();
  void drawCentredText(const std::string& text, int left, int top, int right, int bottom);
  void processObjects(std::int64_t time);
  void markStationary(FrameMetadata& list, std::int64_t time);
  void raiseObjectAlarm(FrameMetadata& list, std::int64_t time);

  // Tracking and tripwires (DxVr_BackgroundTracking.cpp).
  void trackObjects(FrameMetadata& previous, FrameMetadata& current);
  bool passesMotionGate(const IppConnectedComp& p, IppConnectedComp& q);
  void continueTrack(const IppConnectedComp& p, IppConnectedComp& q, const FrameMetadata& previous);
  void coastTrack(const IppConnectedComp& p, const FrameMetadata& previous, FrameMetadata& current);
  void mergeSameId(IppConnectedComp& a, IppConnectedComp& b);
  std::int32_t nextObjectIdValue();
  // Whether the picture's list has room for one more object; says once
  // that objects were left out when it has none.
  bool roomForObject(const FrameMetadata& list);
  void trimTrajectory(IppConnectedComp& object) const;
  void testTripwires(IppConnectedComp& object, std::int64_t time);
  void resendTripwireCounts(std::int64_t time);
  void drawObject(const IppConnectedComp& object);
  void drawCoastingTrajectory(const IppConnectedComp& object);
  void drawTripwires();

  IP_ObjDetectionRec* config_ = nullptr;
  std::vector<float> meanSquareImage_;
  std::vector<float> meanImage_;
  std::vector<std::uint8_t> histogram_;  // 64 counters a working pixel
  std::vector<std::uint8_t> modeImage_;
  int frameCount_ = 0;
  std::string ippModelName_;
  std::unique_ptr<Wtk_DibSection> missingMask_;
  std::unique_ptr<Wtk_DibSection> foreignMask_;
  std::unique_ptr<ContourSet> contourSet_;
  std::int32_t minObjectArea_ = 0;
  std::int32_t maxObjectArea_ = 0;
  // Objects of one analysed picture, coasting ones included: the tracker's
  // work grows with the square of it.
  std::int32_t maxObjects_ = 0;
  std::int64_t lastFrameTime_ = 0;
  std::int64_t lastResetTime_ = 0;
  std::int64_t intervalCarry_ = 0;
  std::int32_t nextObjectId_ = 0;
  std::deque<std::unique_ptr<FrameMetadata>> history_;
  std::vector<std::int64_t> scoreTable_;  // previous objects x new objects
};

}  // namespace ks
