/*
 * Finds motion in a region from the difference between successive smoothed working images, and
 * tampering from a learned average of edge strength. analyseFrame drops pictures that come too
 * soon, shrinks and smooths the rest, compares each with the one before, stores it, and then runs
 * the edge check if tamper detection or focus assist is on. The first picture only sets the
 * starting point. Motion reports, channel control and alarms leave through core_, and workImage_
 * keeps the counted pixels for drawing.
 */
#include "cvcore/vision/DxVr_MotionDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "cvcore/base/CvCoreLog.h"
#include "cvcore/imaging/Wtk_IppFunctions.h"
#include "cvcore/vision/DxVr_Saturating.h"
#include "cvcore/vision/VisionScratch.h"
#include "domainschema/MediaQuery.gen.h"
#include "kscore/base/UConvContext.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/gfx/gdi/Gdi.h"

namespace ks {
namespace {

constexpr float kCannyLow = 16.0f;
constexpr float kCannyHigh = 64.0f;
// A picture outside the band weighs a fifth of a normal one, so a lasting change is learned, but
// slowly.
constexpr double kSlowLearning = 0.2;
constexpr double kLeastDeviation = 0.3;
constexpr double kMostDeviation = 2.0;
// The peak hold lasts five seconds of analysed pictures.
constexpr std::int64_t kPeakHoldUnits = 50000000;
constexpr int kFocusTextMinWidth = 128;
constexpr int kFocusTextInset = 25;

// The tamper band around the learned mean, in learned deviations above and below.
struct Band {
  double above;
  double below;
};

// The upper margin is twice the lower. Any other setting, the empty one included, gets the widest
// band.
Band bandOf(const std::string& sabotage) {
  if (sabotage == "low") return {18, 9};
  if (sabotage == "high") return {6, 3};
  return {24, 12};
}

}  // namespace

void DxVr_MotionDetection::initRegion(int left, int top, int right, int bottom) {
  IP_SoftMotionRec& config = *record_->IP_SoftMotion;
  config_ = &config;
  preview_ = config.Preview;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  const std::int64_t pixelN = static_cast<std::int64_t>(right - left) * (bottom - top);
  if (pixelN <= 0) KS_CV_FAIL("pixelN && \"DxVr_ComputerVision error: NULL background.\"");
  // A negative BufferSize becomes 0, and checkWorkingSize refuses the resulting 0 x 0 image.
  shrinkBoxTo(std::max(0, config.BufferSize));
  checkWorkingSize();
  workPixels_ = workingWidth_ * workingHeight_;
  if (config.ObjSize) {
    // Scaled in place, so the log below shows working pixels. A 64 x 64 object in a 640 x 480 box
    // worked at 160 x 120 becomes 16 x 16 = 256; without ObjSize the size is 19200 / 128 = 150.
    scaleSize(config.ObjSize->x, config.ObjSize->y);
    objectSize_ = clampToInt32(static_cast<std::int64_t>(config.ObjSize->x) * config.ObjSize->y);
  } else {
    objectSize_ = workPixels_ / kObjectSizeDivisor;
  }
  LOG4CPLUS_INFO(winToolkitLogger(), "init motion detection: " << name_ << "     config: " << config);
  LOG4CPLUS_INFO(winToolkitLogger(), "sample roi: " << left << ", " << top << " - " << right << ", " << bottom);
  LOG4CPLUS_INFO(winToolkitLogger(), "working buffer: " << workingWidth_ << ", " << workingHeight_);
  scratch_.reserve(DxVr_ThreadSpecific::kGrey, workPixels_);
  scratch_.reserve(DxVr_ThreadSpecific::kScratch, 3 * static_cast<std::size_t>(workPixels_));
  workImage_ = newWorkingImage();
  previousImage_ = newWorkingImage();
  // Labels start at 1, since detectMotion takes 0 as outside. With no regions there is no mask and
  // the whole box counts.
  int label = 1;
  for (IP_RoiRec* roi : config.Roi) {
    if (!roi) continue;
    if (!labelMask_) labelMask_ = newWorkingImage();
    paintRoiMask(*labelMask_, *roi, label++);
  }
  focusAssist_ = config.Options.find(":focus_asist:") != std::string::npos;
}

bool DxVr_MotionDetection::paced(std::int64_t time) {
  const std::int64_t interval = config_->Interval;
  if (started_) {
    // Spare time carries over. With an Interval of 10 and a picture every 4, credit runs 4, 8, 12
    // (analysed, 2 left), 6, 10 (analysed). The cap keeps a long gap from causing a burst.
    intervalCredit_ += std::min(timeDistance(time, lastTime_), interval);
    if (intervalCredit_ < interval) {
      lastTime_ = time;
      return false;
    }
    intervalCredit_ -= interval;
  }
  lastTime_ = time;
  return true;
}

void DxVr_MotionDetection::analyseFrame(std::uint8_t* bits, int stride, DxVr_Layout layout, std::int64_t time) {
  if (!paced(time)) return;
  extractWorkingImage(bits, stride, layout);
  std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  Wtk_IppImageBlock smooth;
  smooth.src = grey;
  smooth.srcStep = workingWidth_;
  smooth.width = workingWidth_;
  smooth.height = workingHeight_;
  Wtk_IppFunctions::instance().filterBox(smooth);
  if (started_) detectMotion(time);
  // Must come before watchEdges, which overwrites the grey buffer with edges; the next difference
  // needs the smoothed picture.
  previousImage_->setDiBits(grey, workingWidth_, workingWidth_, workingHeight_);
  if (!config_->Sabotage.empty() || focusAssist_) watchEdges(time);
  started_ = true;
}

void DxVr_MotionDetection::detectMotion(std::int64_t time) {
  const std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  Wtk_IppImageBlock diff;
  diff.src = const_cast<std::uint8_t*>(grey);
  diff.srcStep = workingWidth_;
  diff.dst = previousImage_->bits();
  diff.dstStep = previousImage_->stride();
  diff.aux = workImage_->bits();
  diff.auxStep = workImage_->stride();
  diff.width = workingWidth_;
  diff.height = workingHeight_;
  Wtk_IppFunctions::instance().absDiff(diff);

  const int threshold = config_->Threshold;
  std::int32_t count = 0;
  for (int y = 0; y < workingHeight_; ++y) {
    std::uint8_t* row = workImage_->bits() + static_cast<std::ptrdiff_t>(y) * workImage_->stride();
    const std::uint8_t* labels = labelMask_ ? labelMask_->bits() + static_cast<std::ptrdiff_t>(y) * labelMask_->stride() : nullptr;
    for (int x = 0; x < workingWidth_; ++x) {
      // Pixels that do not count are cleared, so the indication shows just the counted ones.
      if ((!labels || labels[x]) && row[x] > threshold)
        ++count;
      else
        row[x] = 0;
    }
  }
  // Added before averaging, so with a Hysteresis of 0 or more the window holds at least this entry
  // and the divisor is not zero.
  history_.push_back({time, count});
  motionActive_ = false;
  if (config_->Hysteresis < 0) {
    warnOnce(kWarnNegativeHysteresis, "a negative Hysteresis averages nothing: no motion is measured");
  } else if (objectSize_ == 0) {
    warnOnce(kWarnZeroObjectSize, "an object size of 0 measures nothing: no motion is measured");
  } else {
    std::int64_t sum = 0, entries = 0;
    // The window is taken on the low 32 bits of the times, as a signed distance.
    const auto low = static_cast<std::uint32_t>(time);
    for (const HistoryEntry& e : history_) {
      // Unsigned subtraction bridges a wrap of the low half: 5 minus 0xFFFFFFFB gives 10.
      const auto d = static_cast<std::int32_t>(low - static_cast<std::uint32_t>(e.time));
      if (std::abs(static_cast<std::int64_t>(d)) <= config_->Hysteresis) {
        sum += e.count;
        ++entries;
      }
    }
    // Counts of 300, 0 and 450 average 250; with an object size of 150 that is motion, reported as
    // MdCnt 1.
    const std::int64_t average = sum / entries;
    motionActive_ = average >= objectSize_;
    if (motionActive_) {
      auto measure = newMQ_MediaFeedbackRec();
      measure->Time = time;
      measure->MdCnt = clampToInt32(average / objectSize_);
      core_.site().sendFeedback(std::move(measure));
      core_.sendChannelControl(record_->RegionName, time);
    }
  }
  while (history_.size() > kHistoryLength) history_.pop_front();
}

// Keeps running means of the feature and its square, from which watchEdges gets the variance.
// Features 4 and 6 with weights 1 and 1/2 give 5 and 26, so the variance is 26 - 25 = 1.
void DxVr_MotionDetection::learnFeature(double feature, double weight) {
  featureMean_ = weight * feature + (1 - weight) * featureMean_;
  featureMeanSq_ = weight * feature * feature + (1 - weight) * featureMeanSq_;
}

void DxVr_MotionDetection::watchEdges(std::int64_t time) {
  std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  Wtk_IppImageBlock edges;
  edges.src = edges.dst = grey;
  edges.srcStep = edges.dstStep = workingWidth_;
  edges.width = workingWidth_;
  edges.height = workingHeight_;
  edges.param1 = kCannyLow;
  edges.param2 = kCannyHigh;
  Wtk_IppFunctions::instance().canny(edges);
  double feature = 0, deviation = 0;
  Wtk_IppFunctions::instance().meanStdDev(edges, feature, deviation);

  // The cap stops the weight 1 / featureCount_ from shrinking further, so old pictures fade and
  // the mean keeps following the scene.
  featureCount_ = std::min(featureCount_ + 1, kFeatureSamples);
  if (featureCount_ <= kLearnSamples) {
    learnFeature(feature, 1.0 / featureCount_);
    return;
  }
  // Rounding can leave the learned variance of a steady feature a hair
  // below zero; it is zero.
  double sd = std::sqrt(std::max(0.0, featureMeanSq_ - featureMean_ * featureMean_));
  prepareDrawing();
  std::string text;
  if (focusAssist_) {
    char figures[160];
    std::snprintf(figures, sizeof figures, "Focus Assist ON\nFeature: %.2f\nLocalPeak: %.2f", feature, peak_);
    text = figures;
  }
  if (config_->Interval <= 0) {
    warnOnce(kWarnZeroInterval, "an Interval of 0 holds no focus peak");
  } else if (feature > peak_) {
    peak_ = feature;
    // At an Interval of 2000000 the peak is dropped at the 25th picture in a row that does not
    // exceed it.
    holdCount_ = clampToInt32(kPeakHoldUnits / config_->Interval);
  } else if (--holdCount_ <= 0) {
    peak_ = 0;
  }
  // The lower limit keeps a steady scene from alarming on tiny changes: a mean of 20 and a
  // deviation of 0.3 give a default band from 16.4 to 27.2.
  sd = std::max(std::min(sd, kMostDeviation), kLeastDeviation);
  const Band band = bandOf(config_->Sabotage);
  if (feature > featureMean_ + band.above * sd || feature < featureMean_ - band.below * sd) {
    learnFeature(feature, kSlowLearning / featureCount_);
    core_.raiseAlarm("Tamper", time);
  } else {
    learnFeature(feature, 1.0 / featureCount_);
  }
  if (focusAssist_ && workingWidth_ > kFocusTextMinWidth) {
    drawText(text, kFocusTextInset, kFocusTextInset, workingWidth_, workingHeight_);
    preview_ = true;
  }
}

void DxVr_MotionDetection::drawText(const std::string& text, int left, int top, int right, int bottom) {
  if (!core_.overlay()) return;
  const win::HDC dc = workImage_->hdc();
  // Opaque mode covers the motion pixels behind the letters; the transparent mode set by
  // prepareDrawing is put back afterwards.
  win::SetBkMode(dc, win::OPAQUE);
  const std::u16string wide = core_.site().textConverter().fromUtf8(text);
  win::RECT rect{left, top, right, bottom};
  win::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &rect, win::DT_NOFULLWIDTHCHARBREAK);
  win::SetBkMode(dc, win::TRANSPARENT);
}

}  // namespace ks
