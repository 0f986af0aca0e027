// A learning foreground detector behind a small interface, so the
// background unit can learn a background from its working images and ask
// for a foreground mask (non-zero for foreground) per picture. Kind 32 is
// the histogram model, any other kind the Gaussian-mixture model.
//
// Named and owned by the imaging facade's registry; used on one unit's
// thread at a time.
#pragma once

#include <cstdint>

#include "cvcore/imaging/Wtk_IppImageBlock.h"

namespace ks {

class Wtk_IppBkgndModelImpl;

inline constexpr std::int32_t kBkgndHistogramModel = 32;
inline constexpr std::int32_t kBkgndGaussianModel = 64;

// The parameters of `init`: a fresh record holds the defaults.
struct Wtk_IppBkgndParams {
  std::int32_t kind = 0;
  const std::uint8_t* image = nullptr;  // first picture, one byte a pixel
  std::int32_t step = 0;
  std::int32_t reserved1 = 0;
  std::int32_t reserved2 = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Histogram model: bins, change bins and four use flags, then its reference weight.
  std::int32_t h1 = 64, h2 = 32, h3 = 1, h4 = 1, h5 = 1, h6 = 1;
  double h7 = 0.5;
  // Gaussian mixture: the number of Gaussians, the background prior, the window.
  std::int32_t g1 = 3;
  double g2 = 0.5;
  std::int32_t g3 = 100;
  // Shared: change update, learning pictures, detection rate, brightness distortion, shadows.
  double c1 = 0.25;
  std::int32_t c2 = 10;
  double c3 = 0.5, c4 = 0.5;
  std::int32_t c5 = 0;
};

// The models answer the kernels' status codes: 0 is success.
class Wtk_IppBkgndModel {
 public:
  virtual ~Wtk_IppBkgndModel() = default;
  virtual Wtk_IppBkgndModelImpl* impl() = 0;
  virtual int init(const Wtk_IppBkgndParams& params) = 0;
  // The mask of block.src into block.dst; the Gaussian model also writes
  // its background into the reference image and learns.
  virtual int foreground(const Wtk_IppImageBlock& block) = 0;
  // Histogram model: learns block.src where block.dst (the learn mask, when
  // given) is not 0. Gaussian model: nothing.
  virtual int update(const Wtk_IppImageBlock& block) = 0;
};

}  // namespace ks
