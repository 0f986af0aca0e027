// Motion detection over the whole picture: how many working pixels of the
// regions of interest changed since the last analysed picture, averaged
// over a time window and reported as a measure and a channel-control
// request; and, on the edge density of the picture, the "Tamper" alarm
// and the focus-assist figures.
//
// Made and owned by the vision core; used on its thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "cvcore/vision/DxVr_CvFuncUnit.h"

namespace ks {

class DxVr_MotionDetection final : public DxVr_CvFuncUnit {
 public:
  static constexpr std::size_t kHistoryLength = 60;
  static constexpr int kLearnSamples = 10;
  static constexpr int kFeatureSamples = 30;

  explicit DxVr_MotionDetection(DxVr_UnitCore& core) : DxVr_CvFuncUnit(core) {}

  DxVr_UnitKind kind() const override { return DxVr_UnitKind::kMotion; }
  void analyseFrame(std::uint8_t* bits, int stride, DxVr_Layout layout, std::int64_t time) override;

  // For observers on the core's thread.
  std::int32_t objectSize() const { return objectSize_; }
  double featureMean() const { return featureMean_; }
  double peak() const { return peak_; }

 protected:
  void initRegion(int left, int top, int right, int bottom) override;

 private:
  struct HistoryEntry {
    std::int64_t time;
    std::int32_t count;
  };

  // False when pacing skips this picture.
  bool paced(std::int64_t time);
  void detectMotion(std::int64_t time);
  void watchEdges(std::int64_t time);
  void learnFeature(double feature, double weight);
  void drawText(const std::string& text, int left, int top, int right, int bottom);

  std::int64_t intervalCredit_ = 0;
  std::int64_t lastTime_ = 0;
  const IP_SoftMotionRec* config_ = nullptr;
  double peak_ = 0;
  std::int32_t holdCount_ = 30;
  bool started_ = false;
  std::int32_t objectSize_ = 2147483647;
  std::deque<HistoryEntry> history_;
  double featureMean_ = 0;
  double featureMeanSq_ = 0;
  std::int32_t featureCount_ = 0;
};

}  // namespace ks
