// The computer-vision core: one function unit per configured region, keyed
// by the region's ChgUuid and kept while that and the picture size stay;
// each new picture analysed once by every unit in key order, then drawn
// on; the units' reports turned into MediaFeedback records, with the rule
// that one region's channel-control request holds the others back until
// 3000 ms pass without it.
//
// Owned by the viewer (or replay) that made it through
// createComputerVisionCore; every call and its timer on that owner's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "cvcore/vision/DxVr_UnitCore.h"
#include "kscore/base/ExecutionModel.h"

namespace ks {

class DxVr_CvFuncUnit;

class DxVr_ComputerVisionCoreImpl final : public DxVr_ComputerVisionCore,
                                          public DxVr_UnitCore,
                                          public KsTimerCallback {
 public:
  static constexpr std::uint32_t kChannelControlHoldMs = 3000;

  DxVr_ComputerVisionCoreImpl(DxVr_ComputerVisionSite& site, DxVr_TimerFactory timers);
  ~DxVr_ComputerVisionCoreImpl() override;
  DxVr_ComputerVisionCoreImpl(const DxVr_ComputerVisionCoreImpl&) = delete;
  DxVr_ComputerVisionCoreImpl& operator=(const DxVr_ComputerVisionCoreImpl&) = delete;

  void setConfiguration(std::unique_ptr<DX_ConfigureCompVisionCoreRec> config) override;
  void requestReinit() override { reinitRequested_ = true; }
  void setVideoFormat(const RawVideoRec& format) override;
  void noteSampleTime(const MediaSampleRec& sample) override;
  void processFrame(std::uint8_t* bits, int stride, int code) override;

  void onTimer(KsTimer& timer) override;

  // DxVr_UnitCore
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool overlay() const override { return config_->Overlay; }
  bool smartSearch() const override { return config_->SmartSearch; }
  DxVr_ComputerVisionSite& site() override { return site_; }
  void sendChannelControl(const std::string& text, std::int64_t time) override;
  void raiseAlarm(const std::string& text, std::int64_t time) override;
  void sendTripwireCount(std::int64_t time, const IP_TripwireRec& tripwire, std::int32_t count,
                         bool inverse) override;

  // For observers on the owner's thread.
  std::size_t unitCount() const { return units_.size(); }
  DxVr_CvFuncUnit* unit(const std::string& key) const;
  const std::string& channelText() const { return channelText_; }

 private:
  void rebuildUnits();
  // The unit this rebuild keeps for the region, or null when one of `kind`
  // is to be built.
  DxVr_CvFuncUnit* keptUnit(const ImageProcessRec& region, DxVr_UnitKind kind);
  void buildBackground(const ImageProcessRec& region);
  void buildMotion(const ImageProcessRec& region);
  void warnClipped(const ImageProcessRec& region);
  void sendInfo(const char* name, const std::string& value, std::int64_t time);

  DxVr_ComputerVisionSite& site_;
  DxVr_TimerFactory timers_;
  bool framePending_ = false;
  int width_ = 0;
  int height_ = 0;
  std::int64_t sampleTime_ = 0;
  bool reinitRequested_ = false;
  // Ordered by the bytes of the ChgUuid, the order units analyse in.
  std::map<std::string, std::unique_ptr<DxVr_CvFuncUnit>> units_;
  std::unique_ptr<DX_ConfigureCompVisionCoreRec> config_;
  std::unique_ptr<KsTimer> clearTimer_;
  std::string channelText_;
  // The last unknown layout code reported, so a stream of them logs once.
  int reportedCode_ = 0;
};

}  // namespace ks
