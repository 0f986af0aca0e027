/*
 * Keeps one analysis unit per configured region, keyed by ChgUuid, and passes pictures and results
 * between the owner and those units. setVideoFormat comes first: it fixes the picture size and,
 * when a rebuild is due, reads the site's regions and makes, keeps or drops units. noteSampleTime
 * then marks a picture as due, and processFrame lets the units analyse it once and draw on it.
 * During that work the units call back into the core, which applies the Capture and SmartSearch
 * switches and hands feedback records to the site.
 */
#include "cvcore/vision/DxVr_ComputerVisionCoreImpl.h"

#include <new>

#include "cvcore/base/CvCoreLog.h"
#include "cvcore/vision/DxVr_Background.h"
#include "cvcore/vision/DxVr_MotionDetection.h"
#include "cvcore/vision/DxVr_RegionPixels.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/logging/LogText.h"
#include "kscore/execution/Apartment.h"

namespace ks {

const char* layoutText(DxVr_Layout layout) {
  return rawVideoFormatText(layout == DxVr_Layout::kYuy2 ? RawVideoFormat::kYUY2 : RawVideoFormat::kRGB888);
}

bool layoutOfCode(int code, DxVr_Layout& layout) {
  // The code is checked before the cast, and layout is left untouched when the code is unknown.
  if (code != static_cast<int>(DxVr_Layout::kYuy2) && code != static_cast<int>(DxVr_Layout::kRgb888)) return false;
  layout = static_cast<DxVr_Layout>(code);
  return true;
}

std::unique_ptr<DxVr_ComputerVisionCore> createComputerVisionCore(DxVr_ComputerVisionSite& site,
                                                                  DxVr_TimerFactory timers) {
  return std::make_unique<DxVr_ComputerVisionCoreImpl>(site, std::move(timers));
}

// config_ starts as a default record and is only ever replaced by another, so the switches can be
// read without a null test.
DxVr_ComputerVisionCoreImpl::DxVr_ComputerVisionCoreImpl(DxVr_ComputerVisionSite& site, DxVr_TimerFactory timers)
    : site_(site), timers_(std::move(timers)), config_(newDX_ConfigureCompVisionCoreRec()) {
  if (!timers_) timers_ = [] { return createTimerInCurrentApartment(); };
}

// The units go before the timer and the switches they may still read.
DxVr_ComputerVisionCoreImpl::~DxVr_ComputerVisionCoreImpl() { units_.clear(); }

void DxVr_ComputerVisionCoreImpl::setConfiguration(std::unique_ptr<DX_ConfigureCompVisionCoreRec> config) {
  // A null configuration is ignored and the earlier switches stay in force.
  if (config) config_ = std::move(config);
}

DxVr_CvFuncUnit* DxVr_ComputerVisionCoreImpl::unit(const std::string& key) const {
  auto it = units_.find(key);
  return it == units_.end() ? nullptr : it->second.get();
}

void DxVr_ComputerVisionCoreImpl::setVideoFormat(const RawVideoRec& format) {
  // The first size is only taken over; unlike a later change, it does not ask for a rebuild by
  // itself.
  if (width_ == 0 && height_ == 0) {
    width_ = format.Width;
    height_ = format.Height;
  }
  if (format.Width != width_ || format.Height != height_) {
    width_ = format.Width;
    height_ = format.Height;
    reinitRequested_ = true;
    // Units made for the old size must go before the rebuild, or keptUnit would find them by their
    // ChgUuid and use them again.
    units_.clear();
  }
  if (reinitRequested_) {
    rebuildUnits();
    reinitRequested_ = false;
  }
}

void DxVr_ComputerVisionCoreImpl::noteSampleTime(const MediaSampleRec& sample) {
  // A sample time seen twice in a row does not make the picture due again, so a repeated picture
  // is not learned or counted twice.
  if (sample.T == sampleTime_) return;
  sampleTime_ = sample.T;
  framePending_ = true;
}

void DxVr_ComputerVisionCoreImpl::processFrame(std::uint8_t* bits, int stride, int code) {
  DxVr_Layout layout;
  if (!layoutOfCode(code, layout)) {
    // Said once per format: the same format comes with every picture.
    if (code != reportedCode_) {
      reportedCode_ = code;
      LOG4CPLUS_INFO(winToolkitLogger(),
                     "vidFormat: " << code << " 0 && \"DxVr_ComputerVision error: MediaSample unknown format.\"");
    }
    return;
  }
  // A call without bits leaves the picture due, so the next call with the same time can still
  // analyse it.
  if (!framePending_ || !bits) return;
  // Every unit analyses before the first drawIndication, so that no unit takes another's drawn
  // indication for picture content.
  for (auto& [key, unit] : units_) unit->analyseFrame(bits, stride, layout, sampleTime_);
  if (config_->Overlay)
    for (auto& [key, unit] : units_) unit->drawIndication(bits, stride, layout);
  framePending_ = false;
}

// Works by mark and sweep: the build methods mark the units still wanted, and the last loop erases
// the rest and clears the marks for the next rebuild. Without a configuration from the site the
// present units simply stay.
void DxVr_ComputerVisionCoreImpl::rebuildUnits() {
  const DX_SetImageProcessRec* config = site_.imageProcessConfig();
  if (!config) return;
  if (width_ <= 0 || height_ <= 0) {
    LOG4CPLUS_WARN(winToolkitLogger(), "computer vision: no analysis of pictures of " << width_ << "x" << height_);
    units_.clear();
    return;
  }
  for (ImageProcessRec* region : config->ImageProcess) {
    if (!region) continue;
    // A region with both kinds of settings gets the object unit only.
    if (region->IP_ObjDetection)
      buildBackground(*region);
    else if (region->IP_SoftMotion)
      buildMotion(*region);
  }
  for (auto it = units_.begin(); it != units_.end();) {
    // A unit built in this same pass must report kept() here too, or it would be erased at once.
    if (it->second->kept()) {
      it->second->setKept(false);
      ++it;
    } else {
      it = units_.erase(it);
    }
  }
}

namespace {

// Builds, names and configures a unit; a region that cannot be analysed is
// logged with `prefix` and gives none.
template <typename Unit>
std::unique_ptr<DxVr_CvFuncUnit> configuredUnit(DxVr_ComputerVisionCoreImpl& core, const DxVr_Box& box,
                                                std::unique_ptr<ImageProcessRec> copy, const char* prefix) {
  // The text is made up front because copy is moved into configure, and the handlers below still
  // need the region's names.
  const std::string region = logSafe(copy->RegionName) + " (" + logSafe(copy->ChgUuid) + ")";
  // A failure costs only this region: the half-made unit is destroyed and the rebuild goes on with
  // the next one. Other exception types pass through to the caller.
  try {
    auto unit = std::make_unique<Unit>(core);
    unit->setName(copy->ChgUuid);
    unit->configure(box.left, box.top, box.right, box.bottom, std::move(copy));
    return unit;
  } catch (const AssertionException& e) {
    LOG4CPLUS_WARN(winToolkitLogger(), prefix << e.info().text << ", region " << region);
  } catch (const std::bad_alloc&) {
    LOG4CPLUS_WARN(winToolkitLogger(), prefix << "out of memory, region " << region);
  }
  return nullptr;
}

}  // namespace

// Said at each rebuild that makes the unit, which is once per configuration.
void DxVr_ComputerVisionCoreImpl::warnClipped(const ImageProcessRec& region) {
  LOG4CPLUS_WARN(winToolkitLogger(), "region " << logSafe(region.RegionName) << " (" << logSafe(region.ChgUuid)
                                                << "): an area reaches outside the picture: only its part inside counts");
}

DxVr_CvFuncUnit* DxVr_ComputerVisionCoreImpl::keptUnit(const ImageProcessRec& region, DxVr_UnitKind kind) {
  auto it = units_.find(region.ChgUuid);
  if (it == units_.end()) return nullptr;
  DxVr_CvFuncUnit& existing = *it->second;
  // A unit already kept by this rebuild serves every later region of its
  // ChgUuid. One from an earlier rebuild serves only while the region asks
  // for its kind: the same region becomes motion only, or objects again,
  // when the level the recorder confirms changes.
  if (!existing.kept() && existing.kind() != kind) {
    // The old unit has to leave the map here, since the caller's emplace does not replace an entry
    // with the same key.
    units_.erase(it);
    return nullptr;
  }
  existing.setKept(true);
  return &existing;
}

void DxVr_ComputerVisionCoreImpl::buildBackground(const ImageProcessRec& region) {
  // A kept unit goes on with the configuration it was built with; the region's record is not read
  // again for it.
  if (keptUnit(region, DxVr_UnitKind::kObjects)) return;
  // The conversion to the picture size writes into the record, and the region is only lent, so the
  // unit gets a copy of its own.
  std::unique_ptr<ImageProcessRec> copy = region.clone();
  bool clipped = false;
  const DxVr_Box box = convertObjDetection(*copy->IP_ObjDetection, width_, height_, clipped);
  if (clipped) warnClipped(region);
  if (auto unit = configuredUnit<DxVr_Background>(*this, box, std::move(copy), "computer vision background init error "))
    units_.emplace(region.ChgUuid, std::move(unit));
}

void DxVr_ComputerVisionCoreImpl::buildMotion(const ImageProcessRec& region) {
  if (DxVr_CvFuncUnit* existing = keptUnit(region, DxVr_UnitKind::kMotion)) {
    // The preview switch is the one setting passed on to a unit that is kept.
    existing->setPreview(region.IP_SoftMotion->Preview);
    return;
  }
  std::unique_ptr<ImageProcessRec> copy = region.clone();
  if (convertSoftMotion(*copy->IP_SoftMotion, width_, height_)) warnClipped(region);
  // The unit covers the whole picture; the areas within it come from the converted record.
  if (auto unit = configuredUnit<DxVr_MotionDetection>(*this, {0, 0, width_, height_}, std::move(copy),
                                                       "motion detection error "))
    units_.emplace(region.ChgUuid, std::move(unit));
}

void DxVr_ComputerVisionCoreImpl::sendInfo(const char* name, const std::string& value, std::int64_t time) {
  auto info = newMQ_MRQInfoRec();
  info->Name = name;
  info->Value = value;
  auto action = newMQ_FeedbackActionRec();
  action->Body->MRQInfo(std::move(info));
  auto feedback = newMQ_MediaFeedbackRec();
  feedback->Time = time;
  feedback->Action.reset(std::move(action));
  site_.sendFeedback(std::move(feedback));
}

void DxVr_ComputerVisionCoreImpl::raiseAlarm(const std::string& text, std::int64_t time) {
  // With Capture off, alarms are dropped here, so the units need not test the switch themselves.
  // SmartSearch changes only the name the alarm is sent under.
  if (!config_->Capture) return;
  sendInfo(config_->SmartSearch ? "cvfeed.alarm" : "alarm.trigger", text, time);
}

// The first region to ask holds the channel: requests with another text are dropped, not queued,
// until kChannelControlHoldMs has passed without the holder asking again.
void DxVr_ComputerVisionCoreImpl::sendChannelControl(const std::string& text, std::int64_t time) {
  // While one region's request is remembered, every other is held back.
  if (!channelText_.empty() && channelText_ != text) return;
  if (config_->SmartSearch) return;
  sendInfo("cv.channelctrl", text, time);
  channelText_ = text;
  if (!clearTimer_) clearTimer_ = timers_();
  // Starting it again pushes the expiry back: the hold lasts while the
  // region keeps asking.
  if (clearTimer_) clearTimer_->start(this, kChannelControlHoldMs);
}

void DxVr_ComputerVisionCoreImpl::onTimer(KsTimer& timer) {
  if (&timer != clearTimer_.get()) return;
  channelText_.clear();
  // Stopped by hand so that it fires once per hold; the next accepted request starts it again.
  clearTimer_->stop();
}

void DxVr_ComputerVisionCoreImpl::sendTripwireCount(std::int64_t time, const IP_TripwireRec& tripwire,
                                                    std::int32_t count, bool inverse) {
  // A tripwire without an IVID still counts in its unit but is not reported.
  if (!config_->Capture || tripwire.IVID.empty()) return;
  auto result = newMQ_CVResultRec();
  // The sense travels in the id: "gate" stands for forward and "gateR" for inverse crossings. A
  // count of 0 is sent like any other, which resendTripwireCounts relies on.
  result->IVID = inverse ? tripwire.IVID + "R" : tripwire.IVID;
  result->Cnt = count;
  auto action = newMQ_FeedbackActionRec();
  action->Body->CVResult(std::move(result));
  auto feedback = newMQ_MediaFeedbackRec();
  feedback->Time = time;
  feedback->Action.reset(std::move(action));
  site_.sendFeedback(std::move(feedback));
}

}  // namespace ks
