/*
 * Separates what changes in a picture region from its learned background and acts on it by Method.
 * initRegion comes first and sizes the working image, the models and the area masks. analyseFrame
 * then takes each picture: resetAndPace may skip it or start the learning over, the grey working
 * image goes to scratch memory, foreground writes its result to workImage_, and updateModel learns
 * from the picture afterwards. Once enough pictures are learned, processObjects or followContours
 * uses up workImage_ and draws over it. history_ carries objects from one picture to the next.
 */
#include "cvcore/vision/DxVr_Background.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cvcore/base/CvCoreLog.h"
#include "cvcore/base/CvCoreSettings.h"
#include "cvcore/bkgnd/Wtk_IppBkgndModel.h"
#include "cvcore/imaging/Wtk_IppFunctions.h"
#include "cvcore/vision/DxVr_RegionPixels.h"
#include "cvcore/vision/DxVr_Saturating.h"
#include "cvcore/vision/VisionScratch.h"
#include "kscore/base/UConvContext.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "nvrshared/TextUtil.h"
#include "platform/gfx/gdi/Gdi.h"
#include "qcfloader/resources/ResManager.h"

namespace ks {
namespace {

constexpr int kBins = 64;
constexpr int kFullWeightFrames = 30;
constexpr float kSteadyWeight = 1.0f / 30;
// More than this between two offered pictures and the scene is learned anew.
constexpr std::int64_t kRelearnGap = 1800000000;
// Without ObjSizeMax, an object's box may cover up to an eighth of the working image.
constexpr int kObjectSizeMaxDivisor = 8;
constexpr double kLeastFill = 0.1;
constexpr std::uint8_t kBright = 220;
// The draw is compared with HistogramUpdProb inclusively: a value of 40 lets about 41 in 4096
// foreground pixels teach their histogram, one percent, and 0 still lets one through.
constexpr int kHistogramChances = 4096;
// Picture times count ten million units a second, so kRelearnGap is 180 seconds.
constexpr std::int64_t kUnitsPerSecond = 10000000;

// The thresholds of each Sensitivity: the Gaussian factor of Methods 1 and
// 16, and the histogram's bin tolerance and rarity ratio of Method 2.
struct Thresholds {
  int gaussian;
  int tolerance;
  int ratio;
};

// Sensitivity 3 reacts to the smallest changes and 1 to the largest only; other values get the
// middle set. The Gaussian factor is held against a squared deviation, so 9 means three standard
// deviations.
Thresholds thresholdsOf(int sensitivity) {
  if (sensitivity == 3) return {7, 3, 7};
  if (sensitivity == 1) return {12, 8, 10};
  return {9, 4, 8};
}

// updateModel and extractForeground both go by this, so a Method listed here has its mean images
// both learned and read.
bool usesGaussian(int method) { return method == kMethodGaussian || method == kMethodContours || method == kMethodEdges; }

// The methods whose foreground is cut into tracked objects.
bool findsObjects(int method) { return method == kMethodGaussian || method == kMethodHistogram || method == kMethodEdges; }

// The comparison is inclusive, so boxes that merely touch count: an object at x 10 of width 5
// meets a rectangle whose Left is 15.
bool overlaps(const IppConnectedComp& o, const RectangleRec& r) {
  return std::max(o.x, r.Left) <= std::min(o.x + o.width, r.Right) &&
         std::max(o.y, r.Top) <= std::min(o.y + o.height, r.Bottom);
}

// Whether any byte of the mask under the object's box is set.
bool touchesMask(const IppConnectedComp& o, const Wtk_DibSection& mask) {
  const Wtk_DibSectionConfig size = mask.config();
  // The box is clipped to the mask, so an object partly outside is tested on its visible part and
  // one wholly outside touches nothing.
  const int x0 = std::max(0, o.x), x1 = std::min(size.width, o.x + o.width);
  const int y0 = std::max(0, o.y), y1 = std::min(size.height, o.y + o.height);
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = mask.bits() + static_cast<std::ptrdiff_t>(y) * mask.stride();
    for (int x = x0; x < x1; ++x)
      if (row[x]) return true;
  }
  return false;
}

}  // namespace

DxVr_Background::~DxVr_Background() {
  // Only the two Methods with a named model ever set the name; the model lives in the shared
  // Wtk_IppFunctions instance and would outlive this region if not released.
  if (!ippModelName_.empty()) Wtk_IppFunctions::instance().releaseBkgndModel(ippModelName_);
}

// The order matters: the working size comes first, then the sizes and points of the configuration
// are converted to it, then buffers and masks are made from it. The configuration itself is
// changed on the way, so this is meant to run once on a record.
void DxVr_Background::initRegion(int left, int top, int right, int bottom) {
  config_ = record_->IP_ObjDetection.get();
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  // Widened to 64 bits before multiplying, so a large box cannot overflow. An empty or inverted
  // box ends in the failure below.
  const std::int64_t boxPixels = static_cast<std::int64_t>(right - left) * (bottom - top);
  if (boxPixels <= 0) KS_CV_FAIL("pixelN && \"DxVr_ComputerVision error: NULL background.\"");
  const std::int64_t budget = std::max(0, config_->BufferSize);
  if (config_->Method == kMethodContours) {
    // The contours' square working image follows BufferSize alone; it is
    // held to the picture's pixel count, beyond which it shows nothing more.
    std::int64_t side = static_cast<std::int64_t>(std::sqrt(static_cast<double>(budget)));
    const std::int64_t pictureSide =
        static_cast<std::int64_t>(std::sqrt(static_cast<double>(core_.width()) * core_.height()));
    if (side > pictureSide) {
      // Rounded down here so that the rounding up below cannot exceed the picture again: a picture
      // of 640 x 480 has a side of 554, held to 552.
      side = pictureSide & ~std::int64_t{3};
      warnOnce(kWarnLargeWorkingImage, "the working image of BufferSize " + std::to_string(config_->BufferSize) +
                                           " is held to " + std::to_string(side) + " pixels square");
    }
    // A width that is a multiple of 4 leaves no padding in the rows, which the single-index loops
    // over the image rely on. A BufferSize of 50000 gives a side of 223, raised to 224.
    workingWidth_ = workingHeight_ = static_cast<int>((side + 3) & ~std::int64_t{3});
  } else {
    shrinkBoxTo(budget);
  }
  checkWorkingSize();
  workPixels_ = workingWidth_ * workingHeight_;

  if (config_->ObjSize) {
    // The size is scaled before the area is taken, because the area is compared with boxes
    // measured in working pixels.
    scaleSize(config_->ObjSize->x, config_->ObjSize->y);
    minObjectArea_ = clampToInt32(static_cast<std::int64_t>(config_->ObjSize->x) * config_->ObjSize->y);
  } else {
    // On a very small working image this integer division can give 0, which the check below
    // refuses for the Methods that find objects.
    minObjectArea_ = workPixels_ / kObjectSizeDivisor;
  }
  if (config_->ObjSizeMax) {
    scaleSize(config_->ObjSizeMax->x, config_->ObjSizeMax->y);
    maxObjectArea_ = clampToInt32(static_cast<std::int64_t>(config_->ObjSizeMax->x) * config_->ObjSizeMax->y);
  } else {
    maxObjectArea_ = workPixels_ / kObjectSizeMaxDivisor;
  }
  // Every speck of noise would be an object, each weighed against every
  // track on every picture.
  if (findsObjects(config_->Method) && minObjectArea_ <= 0)
    KS_CV_FAIL("minObjectArea>0 && \"DxVr_ComputerVision error: the smallest object (ObjSize) covers no working pixel.\"");
  maxObjects_ = visionObjectsPerPicture();
  // A trajectory of one point (or none) sums no movement: every tracked
  // object would stand still, and raise "Foreign" or "Missing" however it
  // moves.
  if (findsObjects(config_->Method) && config_->TrackSteps < 2) {
    warnOnce(kWarnShortTrack, "TrackSteps " + std::to_string(config_->TrackSteps) +
                                  " cannot show whether an object moves: trajectories of " +
                                  std::to_string(kDefaultTrackSteps) + " points are used");
    config_->TrackSteps = kDefaultTrackSteps;
  }
  // The still-object test needs a trajectory of exactly TrackSteps points:
  // past the bound an object would never stand still, and no "Foreign" or
  // "Missing" would come.
  if (findsObjects(config_->Method) && config_->TrackSteps > kMaxTrackSteps) {
    warnOnce(kWarnLongTrack, "TrackSteps " + std::to_string(config_->TrackSteps) + " is more than " +
                                 std::to_string(kMaxTrackSteps) + ": trajectories of " +
                                 std::to_string(kMaxTrackSteps) + " points are used");
    config_->TrackSteps = kMaxTrackSteps;
  }
  for (IP_TripwireRec* t : config_->Tripwire) {
    if (!t) continue;
    mapPoint(t->x1, t->y1);
    mapPoint(t->x2, t->y2);
    mapPoint(t->x3, t->y3);
    mapPoint(t->x4, t->y4);
  }
  for (PolygonRec* polygon : config_->Polygon)
    if (polygon)
      for (PointRec* p : polygon->Point)
        if (p) mapPoint(p->x, p->y);

  // Logged after the adjustments above, so the log shows the values in use, such as a replaced
  // TrackSteps, and not those configured.
  LOG4CPLUS_INFO(winToolkitLogger(), "init background: " << name_ << "     config: " << *config_);
  LOG4CPLUS_INFO(winToolkitLogger(), "sample roi: " << left << ", " << top << " - " << right << ", " << bottom);
  LOG4CPLUS_INFO(winToolkitLogger(), "working buffer: " << workingWidth_ << ", " << workingHeight_);

  const auto pixels = static_cast<std::size_t>(workPixels_);
  meanImage_.assign(pixels, 0.0f);
  meanSquareImage_.assign(pixels, 0.0f);
  scratch_.reserve(DxVr_ThreadSpecific::kGrey, pixels);
  scratch_.reserve(DxVr_ThreadSpecific::kScratch, 3 * pixels);
  if (config_->Method == kMethodContours) {
    // Two bytes a pixel, since followContours reads the gradients as 16-bit numbers.
    scratch_.reserve(DxVr_ThreadSpecific::kGradientX, 2 * pixels);
    scratch_.reserve(DxVr_ThreadSpecific::kGradientY, 2 * pixels);
  }
  if (config_->Method == kMethodHistogram) {
    // One byte for each of 64 bins a pixel: a working image of 320 x 240 takes 4,915,200 bytes.
    histogram_.assign(kBins * pixels, 0);
    modeImage_.assign(pixels, 0);
  }
  if (config_->Method == kMethodHistogramModel || config_->Method == kMethodMixtureModel) {
    ippModelName_ = createUuidString();
    Wtk_IppBkgndParams params;
    params.kind = config_->Method;
    params.image = scratch_.data(DxVr_ThreadSpecific::kGrey);
    params.step = workingWidth_;
    params.width = workingWidth_;
    params.height = workingHeight_;
    // A failed init is only logged; the region keeps running.
    if (const int status = Wtk_IppFunctions::instance().bkgndModel(ippModelName_)->init(params))
      LOG4CPLUS_WARN(winToolkitLogger(), "background model init error, code: " << status);
  }
  // The working image has to exist before resetModel, which clears its bits.
  workImage_ = newWorkingImage();
  resetModel();

  // A mask is made only when the list holds an area. A missing labelMask_ therefore means that the
  // whole image counts, while the other two lists then have nothing to test.
  auto paintAll = [&](RecordList<IP_RoiRec>& list, std::unique_ptr<Wtk_DibSection>& mask) {
    for (IP_RoiRec* roi : list) {
      if (!roi) continue;
      if (!mask) mask = newWorkingImage();
      paintRoiMask(*mask, *roi, 1);
    }
  };
  paintAll(config_->Roi, labelMask_);
  paintAll(config_->MissingRoi, missingMask_);
  paintAll(config_->ForeignRoi, foreignMask_);
}

// Starts learning over. The zero times mean "no picture yet" to resetAndPace, and object numbers
// begin again, so an id can recur after a reset. contourSet_ and the model named by ippModelName_
// are not touched.
void DxVr_Background::resetModel() {
  lastFrameTime_ = lastResetTime_ = intervalCarry_ = 0;
  frameCount_ = 0;
  std::fill(histogram_.begin(), histogram_.end(), std::uint8_t{0});
  std::fill(modeImage_.begin(), modeImage_.end(), std::uint8_t{0});
  std::fill(meanImage_.begin(), meanImage_.end(), 0.0f);
  std::fill(meanSquareImage_.begin(), meanSquareImage_.end(), 0.0f);
  nextObjectId_ = 0;
  history_.clear();
  std::memset(workImage_->bits(), 0, static_cast<std::size_t>(workImage_->stride()) * workingHeight_);
}

// Only sends the tripwire counts again; the learned background and the tracks stay, as resetModel
// is what drops them.
void DxVr_Background::reset() { resendTripwireCounts(0); }

// Returns whether this picture is to be analysed. The time is noted for skipped pictures too, so
// gaps are measured between offered pictures, not analysed ones.
bool DxVr_Background::resetAndPace(std::int64_t time) {
  if (lastResetTime_ == 0) {
    lastResetTime_ = time;
  } else {
    // An AutoReset of 0 turns the periodic reset off.
    const bool due = config_->AutoReset != 0 && timeDistance(time, lastResetTime_) >= config_->AutoReset;
    // A picture time that goes backwards never counts as a gap.
    const bool gap = !core_.smartSearch() && time > lastFrameTime_ && timeDistance(time, lastFrameTime_) > kRelearnGap;
    if (gap || due) {
      resetModel();
      // Set after resetModel, which zeroes it. lastFrameTime_ is zero as well by now, so the code
      // below takes this picture as a first one, resends the counts and analyses it.
      lastResetTime_ = time;
    }
  }
  bool analyse = true;
  if (lastFrameTime_ == 0) {
    resendTripwireCounts(time);
  } else {
    // The remainder is carried over, so the average pace holds: with an Interval of 100 and
    // pictures 40 apart, the carry runs 40, 80, 120, and the third is analysed with 20 left. The
    // cap lets a long pause earn one analysis and not a burst.
    intervalCarry_ += std::min(timeDistance(time, lastFrameTime_), config_->Interval);
    analyse = intervalCarry_ >= config_->Interval;
    if (analyse) intervalCarry_ -= config_->Interval;
  }
  lastFrameTime_ = time;
  return analyse;
}

// foreground runs before updateModel so that a picture is compared with a background it has not
// yet influenced, and because the histogram Methods learn mainly where the result is background.
// Both must precede processObjects, which clears the mask.
void DxVr_Background::analyseFrame(std::uint8_t* bits, int stride, DxVr_Layout layout, std::int64_t time) {
  if (!resetAndPace(time)) return;
  ++frameCount_;
  extractWorkingImage(bits, stride, layout);
  normalizeHistogram(record_->NormalizeHist);
  Wtk_IppImageBlock grey;
  grey.src = grey.dst = scratch_.data(DxVr_ThreadSpecific::kGrey);
  grey.srcStep = grey.dstStep = workingWidth_;
  grey.width = workingWidth_;
  grey.height = workingHeight_;
  if (config_->Method == kMethodEdges) {
    Wtk_IppFunctions::instance().filterBox(grey);
    // A copy, so that the two parameters reach canny alone. Source and destination are the same
    // grey image, so for this Method the background model learns edges instead of brightness.
    Wtk_IppImageBlock edges = grey;
    edges.param1 = 16.0f;
    edges.param2 = 64.0f;
    Wtk_IppFunctions::instance().canny(edges);
    Wtk_IppFunctions::instance().macroCloseTwice(grey);
  }
  Wtk_IppFunctions::instance().filterBox(grey);
  foreground();
  updateModel();
  prepareDrawing();
  if (frameCount_ >= kLearnFrames) {
    Wtk_IppImageBlock plane;
    plane.src = workImage_->bits();
    plane.srcStep = workImage_->stride();
    plane.width = workingWidth_;
    plane.height = workingHeight_;
    switch (config_->Method) {
      case kMethodGaussian:
      case kMethodHistogram:
        // The mask is closed before objects are cut from it. kMethodEdges skips this, having
        // closed its grey image earlier.
        Wtk_IppFunctions::instance().macroClose(plane);
        processObjects(time);
        break;
      case kMethodEdges:
        processObjects(time);
        break;
      case kMethodContours:
        followContours();
        break;
      default:
        break;
    }
  } else if (core_.overlay()) {
    const std::string learning = resManager().textByRid("Player.Msg.CVBkgndInit");
    drawCentredText(learning, 0, 0, workingWidth_, workingHeight_);
  }
}

// Mode 0 does nothing, 1 stretches towards dark by halving the low end, and other modes raise the
// high end to at least 128. The ends are the levels at which 4 and 98 percent of the pixels are
// reached, so a few extreme pixels do not set the range.
void DxVr_Background::normalizeHistogram(int mode) {
  if (mode == 0) return;
  std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  std::array<std::uint32_t, 256> levels{};
  for (int i = 0; i < workPixels_; ++i) ++levels[grey[i]];
  int low = -1, high = -1;
  std::int64_t sum = 0;
  for (int level = 0; level < 256; ++level) {
    sum += levels[level];
    const std::int64_t percent = sum * 100 / workPixels_;
    if (low < 0 && percent > 3) low = level;
    if (high < 0 && percent > 97) high = level;
  }
  if (low < 0 || high < 0) return;
  if (mode == 1)
    low /= 2;
  else
    high = high / 2 + 128;
  // A narrow range is left alone, which keeps the stretch below a factor of two and the divisor
  // positive. With low 30 and high 200, a grey of 115 becomes 85 * 255 / 170 = 127.
  if (high - low <= 128) return;
  for (int i = 0; i < workPixels_; ++i)
    grey[i] = static_cast<std::uint8_t>(std::clamp((grey[i] - low) * 255 / (high - low), 0, 255));
}

// Writes the result for one brightness shift into the working image and returns how many pixels
// count as changed. findBrightnessShift calls it repeatedly for the count alone, so the last call
// has to be the one with the chosen shift.
int DxVr_Background::extractForeground(int shift) {
  if (frameCount_ < kLearnFrames) return 0;
  const int method = config_->Method;
  if (!usesGaussian(method) && method != kMethodHistogram) return 0;
  const Thresholds limits = thresholdsOf(config_->Sensitivity);
  const std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  std::uint8_t* plane = workImage_->bits();
  const std::uint8_t* area = labelMask_ ? labelMask_->bits() : nullptr;
  int count = 0;
  // Working images are a multiple of 4 wide: their rows are unpadded.
  for (int i = 0; i < workPixels_; ++i) {
    if (area && !area[i]) {
      plane[i] = 0;
      continue;
    }
    const int x = grey[i];
    const int v = std::clamp(x + shift, 0, 255);
    if (method == kMethodHistogram) {
      const int bin = std::max(1, v / 4);
      const std::uint8_t* counts = &histogram_[static_cast<std::size_t>(i) * kBins];
      const int mode = modeImage_[i];
      // Background is a value near the most frequent bin or one seen often enough itself. At
      // middle sensitivity, with 160 counts in the top bin, a distant bin needs 20 counts, as 20 *
      // 8 = 160; with 19 it is foreground.
      const bool background = std::abs(bin - mode) <= limits.tolerance || counts[bin] * limits.ratio >= counts[mode];
      plane[i] = background ? 0 : 255;
      count += !background;
      continue;
    }
    const float m = meanImage_[i];
    // The variance is the mean of squares less the square of the mean. The floor of 30 keeps a
    // very still pixel from reacting to slight noise, at factor 9 up to about 16 levels; the
    // ceiling of 1000 lets a restless pixel still become foreground, beyond about 95.
    const float variance = std::clamp(std::fabs(meanSquareImage_[i] - m * m), 30.0f, 1000.0f);
    // Contours need a graded strength and not a mask: the deviation beyond one standard deviation.
    // A mean of 100, a variance of 100 and a grey of 150 give 50 - 10 = 40. The unshifted grey is
    // used, so the shift has no effect here.
    if (method == kMethodContours) {
      const float d = std::fabs(static_cast<float>(x) - m);
      plane[i] = static_cast<std::uint8_t>(std::clamp(std::trunc(d - std::sqrt(variance)), 0.0f, 255.0f));
      count += d * d > 9 * variance;
      continue;
    }
    const float d = static_cast<float>(v) - m;
    const bool changed = d * d > static_cast<float>(limits.gaussian) * variance;
    plane[i] = changed ? 255 : 0;
    count += changed;
  }
  return count;
}

// Looks for the brightness shift that leaves the fewest changed pixels, so that a change of light
// is not taken for movement. Each try is a pass over the whole working image: 11 coarse ones, then
// finer ones around the best.
int DxVr_Background::findBrightnessShift() {
  const bool wide = record_->ShiftHist == 3;
  const int range = wide ? 50 : 25, step = wide ? 10 : 5;
  // One more than the largest possible count, so the first try is always taken. Later ties keep
  // the earlier shift.
  int best = workPixels_ + 1, shift = 0;
  auto tryShift = [&](int u) {
    const int c = extractForeground(u);
    if (c < best) {
      best = c;
      shift = u;
    }
  };
  for (int u = -range; u <= range; u += step) tryShift(u);
  // The finer stages follow the best shift as it moves.
  for (int u = shift - step + 1; u <= shift + step - 1; u += 2) tryShift(u);
  for (int u = shift - 1; u <= shift + 1; u += 2) tryShift(u);
  // A best count of 0 means no shift, which is also the outcome while learning, when
  // extractForeground returns 0 for each try.
  return best == 0 ? 0 : shift;
}

void DxVr_Background::foreground() {
  std::uint8_t* plane = workImage_->bits();
  const std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  Wtk_IppImageBlock model;
  model.src = const_cast<std::uint8_t*>(grey);
  model.srcStep = workingWidth_;
  model.dst = plane;
  model.dstStep = workImage_->stride();
  model.width = workingWidth_;
  model.height = workingHeight_;
  switch (config_->Method) {
    case kMethodHistogramModel:
      // Until the model has learned enough, the mask is kept empty.
      if (frameCount_ < kLearnFrames)
        std::memset(plane, 0, static_cast<std::size_t>(workPixels_));
      else
        Wtk_IppFunctions::instance().bkgndModel(ippModelName_)->foreground(model);
      return;
    case kMethodMixtureModel:
      // updateModel has no branch for this Method, so this call is made on learning pictures too.
      Wtk_IppFunctions::instance().bkgndModel(ippModelName_)->foreground(model);
      return;
    case kMethodBright: {
      const std::uint8_t* area = labelMask_ ? labelMask_->bits() : nullptr;
      for (int i = 0; i < workPixels_; ++i) plane[i] = grey[i] >= kBright && (!area || area[i]) ? 255 : 0;
      return;
    }
    default:
      // The search finishes before the outer call starts, so the working image ends up holding the
      // chosen shift and not the last one tried.
      extractForeground(record_->ShiftHist != 0 ? findBrightnessShift() : 0);
  }
}

void DxVr_Background::updateModel() {
  const int method = config_->Method;
  std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  if (usesGaussian(method)) {
    // The weights 1, 1/2, 1/3 and so on give early pictures equal shares in the mean; from the
    // thirtieth on the weight stays at 1/30, so old pictures fade. After learning, AddWeightFctr
    // scales it: 0.5 makes 1/60.
    float weight = frameCount_ <= kFullWeightFrames ? 1.0f / static_cast<float>(frameCount_) : kSteadyWeight;
    if (frameCount_ >= kLearnFrames) weight *= static_cast<float>(config_->AddWeightFctr);
    Wtk_IppImageBlock b;
    b.src = grey;
    b.srcStep = workingWidth_;
    b.width = workingWidth_;
    b.height = workingHeight_;
    b.param1 = weight;
    // The mean images hold four-byte floats, and the step counts bytes.
    b.dstStep = 4 * workingWidth_;
    b.dst = reinterpret_cast<std::uint8_t*>(meanImage_.data());
    Wtk_IppFunctions::instance().addWeighted(b, false);
    b.dst = reinterpret_cast<std::uint8_t*>(meanSquareImage_.data());
    Wtk_IppFunctions::instance().addSquareWeighted(b, false);
  } else if (method == kMethodHistogram) {
    updateHistogramModel();
  } else if (method == kMethodHistogramModel) {
    std::uint8_t* mask = scratch_.data(DxVr_ThreadSpecific::kScratch);
    const std::uint8_t* plane = workImage_->bits();
    // The mask marks with 255 the pixels to learn: the whole picture while learning, then only
    // those foreground left at 0.
    for (int i = 0; i < workPixels_; ++i) mask[i] = frameCount_ < kLearnFrames || plane[i] == 0 ? 255 : 0;
    Wtk_IppImageBlock b;
    b.src = grey;
    b.srcStep = workingWidth_;
    b.dst = mask;
    b.dstStep = workingWidth_;
    b.width = workingWidth_;
    b.height = workingHeight_;
    Wtk_IppFunctions::instance().bkgndModel(ippModelName_)->update(b);
  }
}

void DxVr_Background::updateHistogramModel() {
  const std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  const std::uint8_t* plane = workImage_->bits();
  const bool learning = frameCount_ < kLearnFrames;
  for (int i = 0; i < workPixels_; ++i) {
    // A foreground pixel still teaches its histogram now and then.
    if (!(plane[i] == 0 || learning || std::rand() % kHistogramChances <= config_->HistogramUpdProb)) continue;
    std::uint8_t* counts = &histogram_[static_cast<std::size_t>(i) * kBins];
    const int bin = grey[i] / 4;
    ++counts[bin];
    // The mode is kept up to date as counts grow, so extractForeground need not search 64 bins a
    // pixel.
    if (counts[bin] > counts[modeImage_[i]]) modeImage_[i] = static_cast<std::uint8_t>(bin);
    // The counts are single bytes, so they are halved before the next increment could wrap to 0.
    // This keeps the order of the bins and lets old pictures lose influence.
    if (counts[bin] >= 255)
      for (int b = 0; b < kBins; ++b) counts[b] >>= 1;
  }
}

void DxVr_Background::followContours() {
  std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  auto* gradientX = reinterpret_cast<std::int16_t*>(scratch_.data(DxVr_ThreadSpecific::kGradientX));
  auto* gradientY = reinterpret_cast<std::int16_t*>(scratch_.data(DxVr_ThreadSpecific::kGradientY));
  // The filters leave the rim of the gradient images as they were.
  std::memset(gradientX, 0, 2 * static_cast<std::size_t>(workPixels_));
  std::memset(gradientY, 0, 2 * static_cast<std::size_t>(workPixels_));
  Wtk_IppImageBlock b;
  b.src = grey;
  b.srcStep = workingWidth_;
  b.dst = reinterpret_cast<std::uint8_t*>(gradientY);
  b.dstStep = 2 * workingWidth_;
  b.aux = reinterpret_cast<std::uint8_t*>(gradientX);
  b.auxStep = 2 * workingWidth_;
  b.width = workingWidth_;
  b.height = workingHeight_;
  Wtk_IppFunctions::instance().macroDirectionalGrad(b);
  const win::HDC dc = workImage_->hdc();
  // With the empty brush only the outline is drawn, and R2_BLACK makes it black whatever the pen,
  // so the rim of the strength image is 0.
  win::SetROP2(dc, win::R2_BLACK);
  win::SelectObject(dc, win::GetStockObject(win::NULL_BRUSH));
  win::Rectangle(dc, 0, 0, workingWidth_, workingHeight_);
  // Made on the first contour step and then kept, since the contours carry their positions from
  // picture to picture. The polygons were mapped to working pixels in initRegion.
  if (!contourSet_) {
    std::vector<const PolygonRec*> polygons;
    for (const PolygonRec* p : config_->Polygon) polygons.push_back(p);
    contourSet_ = std::make_unique<ContourSet>(workingWidth_, workingHeight_, polygons);
  }
  // The working image goes in as the strength and comes back as the painted map; step reads it
  // fully before writing.
  const unsigned trouble =
      contourSet_->step(workImage_->bits(), gradientX, gradientY, workImage_->bits(), workImage_->stride(), dc);
  if (trouble & kContourTooFewNodes)
    warnOnce(kWarnShortContour, "a contour of fewer than three nodes has no shape to follow and stays");
  if (trouble & kContourZeroTangent)
    warnOnce(kWarnZeroTangent, "a contour node lies on its neighbour: that side adds nothing to its normal");
}

void DxVr_Background::drawCentredText(const std::string& text, int left, int top, int right, int bottom) {
  const win::HDC dc = workImage_->hdc();
  // An opaque background keeps the text readable over the picture. The mode is set back to
  // transparent afterwards, not to what it was before.
  win::SetBkMode(dc, win::OPAQUE);
  const std::u16string wide = core_.site().textConverter().fromUtf8(text);
  win::RECT rect{left, top, right, bottom};
  win::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &rect,
                 win::DT_SINGLELINE | win::DT_CENTER | win::DT_VCENTER | win::DT_NOFULLWIDTHCHARBREAK);
  win::SetBkMode(dc, win::TRANSPARENT);
}

// Turns the mask into objects, links them to the previous picture's, and then reuses the cleared
// image as a canvas. Tracking comes before markStationary, which needs the trajectories, and that
// comes before the alarms, which need stationarySince.
void DxVr_Background::processObjects(std::int64_t time) {
  auto list = std::make_unique<FrameMetadata>();
  list->time = time;
  std::uint8_t* plane = workImage_->bits();
  const int stride = workImage_->stride();
  for (int y = 0; y < workingHeight_; ++y)
    for (int x = 0; x < workingWidth_; ++x) {
      if (plane[static_cast<std::ptrdiff_t>(y) * stride + x] != 255) continue;
      // What lies above this row was scanned already: the fill starts here.
      auto object = std::make_unique<IppConnectedComp>();
      Wtk_IppImageBlock fill;
      fill.src = plane + static_cast<std::ptrdiff_t>(y) * stride;
      fill.srcStep = stride;
      fill.width = workingWidth_;
      fill.height = workingHeight_ - y;
      fill.srcRoi.x = x;
      // Filled pixels change from 255 to 1, so the scan does not start on the same object again.
      fill.value[0] = 1;
      if (!Wtk_IppFunctions::instance().floodFill(fill, *object)) continue;
      // The fill was given an image that begins at row y, so its rows are counted from there.
      object->y += y;
      const std::int64_t boxArea = static_cast<std::int64_t>(object->width) * object->height;
      if (boxArea <= 0) continue;
      object->fill = object->area / static_cast<double>(boxArea);
      // Thin or scattered shapes are dropped: a box of 20 x 10 needs more than 20 filled pixels.
      // The area limits apply to the box, not to the filled pixels.
      if (object->fill > kLeastFill && minObjectArea_ <= boxArea && boxArea <= maxObjectArea_ && roomForObject(*list))
        list->objects.push_back(std::move(object));
    }
  std::memset(plane, 0, static_cast<std::size_t>(stride) * workingHeight_);
  if (!history_.empty()) trackObjects(*history_.back(), *list);
  markStationary(*list, time);
  // Without prediction, parts that tracking gave the same id are joined into one object; id 0 is
  // left out of this.
  if (config_->Predict == 0) {
    auto& objects = list->objects;
    for (std::size_t a = 0; a < objects.size(); ++a)
      for (std::size_t b = a + 1; b < objects.size(); ++b)
        if (objects[a]->id != 0 && objects[a]->id == objects[b]->id) mergeSameId(*objects[a], *objects[b]);
  }
  raiseObjectAlarm(*list, time);
  for (auto& object : list->objects) {
    if (object->coastCount > 0) {
      drawCoastingTrajectory(*object);
    } else if (object->trajectory.size() > 3) {
      testTripwires(*object, time);
      drawObject(*object);
    }
  }
  drawTripwires();
  // The list is handed over last, as the steps above still use it. The next picture is matched
  // against the newest list.
  history_.push_back(std::move(list));
  while (history_.size() > kHistoryLists) history_.pop_front();
}

void DxVr_Background::markStationary(FrameMetadata& list, std::int64_t time) {
  for (auto& object : list.objects) {
    IppConnectedComp& o = *object;
    o.label.clear();
    // An object without a full trajectory is not judged, and its stationarySince is left as it is.
    if (static_cast<std::int64_t>(o.trajectory.size()) != config_->TrackSteps) continue;
    std::int64_t netX = 0, netY = 0, pathX = 0, pathY = 0;
    for (std::size_t i = 1; i < o.trajectory.size(); ++i) {
      const std::int64_t dx = o.trajectory[i].x - o.trajectory[i - 1].x;
      const std::int64_t dy = o.trajectory[i].y - o.trajectory[i - 1].y;
      netX += dx;
      netY += dy;
      pathX += std::abs(dx);
      pathY += std::abs(dy);
    }
    // The net shift finds steady travel and the path length finds movement to and fro. An object
    // of 40 x 60 moves from a net 20 across or 30 down, or with a path above 40 or 60.
    const bool moves = std::abs(netX) >= o.width / 2 || std::abs(netY) >= o.height / 2 || pathX > o.width ||
                       pathY > o.height;
    if (moves) {
      o.stationarySince = 0;
      continue;
    }
    o.label = "stp";
    // The first still picture starts the clock and shows "stp"; later ones show whole seconds, so
    // 125,000,000 units read "12s".
    if (o.stationarySince == 0)
      o.stationarySince = time;
    else
      o.label = std::to_string(timeDistance(time, o.stationarySince) / kUnitsPerSecond) + "s";
  }
}

// Reads what tracking and markStationary left in each object, so it must follow both. Moving and
// coasting objects are passed over.
void DxVr_Background::raiseObjectAlarm(FrameMetadata& list, std::int64_t time) {
  struct Areas {
    RecordList<IP_RoiRec>& list;
    const Wtk_DibSection* mask;
    std::int64_t after;
    const char* rid;
    const char* alarm;
  };
  const Areas kinds[] = {
      {config_->MissingRoi, missingMask_.get(), config_->TimeMissing, "Player.Msg.CVMissing", "Missing"},
      {config_->ForeignRoi, foreignMask_.get(), config_->TimeForeign, "Player.Msg.CVForeign", "Foreign"},
  };
  for (auto& object : list.objects) {
    IppConnectedComp& o = *object;
    // An object raises its alarms once: on the picture it first qualifies,
    // every area it stands in then raises its own.
    if (o.stationarySince == 0 || o.coastCount != 0 || o.alarmRaised) continue;
    bool raised = false;
    for (const Areas& kind : kinds)
      for (IP_RoiRec* roi : kind.list) {
        if (!roi) continue;
        // A rectangle is tested directly and takes precedence; the painted mask is consulted only
        // for an area without one.
        const bool inside = roi->Rectangle ? overlaps(o, *roi->Rectangle)
                                           : hasPolygonArea(*roi) && kind.mask && touchesMask(o, *kind.mask);
        // The waiting times are in picture time units, so a TimeMissing of 50,000,000 means five
        // seconds of standing still.
        if (!inside || timeDistance(time, o.stationarySince) < kind.after) continue;
        // When several areas raise for one object, the label of the last remains; Foreign areas
        // come after Missing ones.
        o.label = resManager().textByRid(kind.rid);
        core_.raiseAlarm(kind.alarm, time);
        raised = true;
      }
    if (raised) o.alarmRaised = true;
  }
}

}  // namespace ks
