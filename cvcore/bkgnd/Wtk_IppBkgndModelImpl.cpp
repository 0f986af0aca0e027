/*
 * Runs one of two foreground models over single-channel pictures, chosen by the kind given to
 * init. foreground and update branch on which state is held, and answer ippStsNullPtrErr when
 * there is none, as before init or after release. Both models share one reference image: the
 * Gaussian call gets it in foreground, the histogram call in update.
 */
#include "cvcore/bkgnd/Wtk_IppBkgndModelImpl.h"

#include <algorithm>

namespace ks {

using namespace ipp;

int Wtk_IppBkgndModelImpl::init(const Wtk_IppBkgndParams& params) {
  if (initialised()) return ippStsBadArgErr;
  if (params.width < 1 || params.height < 1) return ippStsSizeErr;
  params_ = params;
  const IppiSize roi{params.width, params.height};
  IppStatus st;
  if (params.kind == kBkgndHistogramModel) {
    histogramModel_ = {params.h1, params.h2, params.h3, params.h4, params.h5, params.h6,
                       static_cast<float>(params.c1), static_cast<float>(params.h7), params.c2,
                       static_cast<float>(params.c3), static_cast<float>(params.c4), params.c5};
    st = ippiForegroundHistogramInitAlloc_8u_C1R(params.image, params.step, roi, histogramModel_, &histogram_);
  } else {
    gaussianModel_ = {params.g1, static_cast<float>(params.g2), static_cast<float>(params.c1), params.g3, params.c2,
                      static_cast<float>(params.c3), static_cast<float>(params.c4), params.c5};
    st = ippiForegroundGaussianInitAlloc_8u_C1R(params.image, params.step, roi, gaussianModel_, &gaussian_);
  }
  if (st != ippStsNoErr) return st;
  const std::size_t bytes = static_cast<std::size_t>(params.width) * params.height;
  // The buffer only grows: after 640x480 (307200 bytes), an init for 320x240 zeroes the first
  // 76800 bytes and leaves the rest, so reference() can be longer than the picture.
  if (reference_.size() < bytes) reference_.resize(bytes);
  std::fill_n(reference_.begin(), bytes, std::uint8_t{0});
  return ippStsNoErr;
}

int Wtk_IppBkgndModelImpl::foreground(const Wtk_IppImageBlock& block) {
  const IppiSize roi{block.width, block.height};
  if (histogram_) return ippiForegroundHistogram_8u_C1R(block.src, block.srcStep, block.dst, block.dstStep, roi, *histogram_);
  // The rows of reference_ lie params_.width bytes apart without padding, so the block must not be
  // wider or higher than the size given to init.
  if (gaussian_)
    return ippiForegroundGaussian_8u_C1R(block.src, block.srcStep, reference_.data(), params_.width, block.dst,
                                         block.dstStep, roi, *gaussian_);
  return ippStsNullPtrErr;
}

int Wtk_IppBkgndModelImpl::update(const Wtk_IppImageBlock& block) {
  if (gaussian_) return ippStsNoErr;
  if (!histogram_) return ippStsNullPtrErr;
  return ippiForegroundHistogramUpdate_8u_C1R(block.src, block.srcStep, block.dst, block.dstStep, reference_.data(),
                                              params_.width, {block.width, block.height}, *histogram_);
}

void Wtk_IppBkgndModelImpl::release() {
  histogram_.reset();
  gaussian_.reset();
}

}  // namespace ks
