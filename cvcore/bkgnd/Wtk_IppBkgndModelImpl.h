// The two foreground models of the imaging layer behind Wtk_IppBkgndModel,
// with the reference image the histogram model learns toward and the
// Gaussian model writes its background into. Owned by the facade's
// registry; used on one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "cvcore/bkgnd/Wtk_IppBkgndModel.h"
#include "platform/imaging/Foreground.h"

namespace ks {

class Wtk_IppBkgndModelImpl final : public Wtk_IppBkgndModel {
 public:
  Wtk_IppBkgndModelImpl() = default;
  ~Wtk_IppBkgndModelImpl() override { release(); }

  Wtk_IppBkgndModelImpl* impl() override { return this; }
  // Fails (ippStsBadArgErr) while a model is still initialised: release first.
  int init(const Wtk_IppBkgndParams& params) override;
  int foreground(const Wtk_IppImageBlock& block) override;
  int update(const Wtk_IppImageBlock& block) override;
  void release();

  bool initialised() const { return histogram_ || gaussian_; }
  const Wtk_IppBkgndParams& params() const { return params_; }
  const std::vector<std::uint8_t>& reference() const { return reference_; }

 private:
  Wtk_IppBkgndParams params_;
  std::unique_ptr<ipp::IppFGHistogramState> histogram_;
  std::unique_ptr<ipp::IppFGGaussianState> gaussian_;
  ipp::IppFGHistogramModel histogramModel_;
  ipp::IppFGGaussianModel gaussianModel_;
  std::vector<std::uint8_t> reference_;
};

}  // namespace ks
