// The dewarper: builds the remap tables of a view set or a lens preset,
// with the limits that keep every view inside the image circle, and
// remaps pictures through a remap plan made once per build and
// interpolation. Owned by one thread viewer; used on its thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cvcore/dewarp/VideoUndistorter.h"
#include "platform/imaging/Remap.h"

namespace ks {

class Pano_SubViewRec;

namespace dewarp {
struct ViewJob;
}

class UndistortModel2 final : public VideoUndistorter {
 public:
  UndistortModel2();
  ~UndistortModel2() override;

  void setup(int outWidth, int outHeight, int srcWidth, int srcHeight) override;
  void configure(DX_PanoViewRec& view) override;
  void preset(int n) override;
  void setLensType(const std::string& type) override;
  bool configChanged(const DX_PanoViewRec& view) override;
  void remap(const std::uint8_t* src, int srcStride, std::uint8_t* out, int outStride) override;

  bool enabled() const override { return enabled_; }
  const std::string& viewSetName() const override { return viewSetName_; }
  int presetNumber() const override { return preset_; }
  int outWidth() const override { return outWidth_; }
  int outHeight() const override { return outHeight_; }
  int srcWidth() const override { return srcWidth_; }
  int srcHeight() const override { return srcHeight_; }
  void setInterpolation(int code) override;
  ipp::IppiInterpolation interpolation() const override { return interpolation_; }
  int corrections() const override { return corrections_; }
  const float* xMap() const override { return maps_.data(); }
  const float* yMap() const override { return maps_.data() + tableSize(); }

 private:
  std::size_t tableSize() const { return static_cast<std::size_t>(outWidth_) * outHeight_; }
  // A job over the output rectangle (left, top, cols, rows), clipped to the
  // output; false when nothing of it is left.
  bool jobFor(int left, int top, int cols, int rows, dewarp::ViewJob& job);
  void buildSubView(Pano_SubViewRec& sub);

  std::string viewSetName_;
  int preset_ = 0;
  int outWidth_ = 0, outHeight_ = 0;
  int srcWidth_ = 0, srcHeight_ = 0;
  int interpolationCode_ = ipp::IPPI_INTER_NN;
  ipp::IppiInterpolation interpolation_ = ipp::IPPI_INTER_NN;
  bool enabled_ = false;
  int corrections_ = 0;
  std::vector<float> maps_;
  int refWidth_ = 0, refHeight_ = 0;
  std::unique_ptr<DX_PanoViewRec> configuration_;

  // The tables as a remap plan, for the interpolation it was made with.
  ipp::RemapPlan plan_;
  bool planStale_ = true;
  int planStride_ = 0;
};

}  // namespace ks
