/*
 * Flattens a fisheye picture, rebuilding the dewarper only when the view, preset or sizes differ
 * from those it was built for. A named view wins over a preset, and with neither in force the
 * dewarper is dropped. On false the output is untouched, and the caller must fill it another way.
 */
#include "rerevuver/threadviewer/Nm_ViewerDewarp.h"

namespace ks {

bool Nm_ViewerDewarp::into(const std::uint8_t* picture, int stride, int srcW, int srcH, std::uint8_t* out,
                           int outStride, int dstW, int dstH, int preset) {
  // Dereferences dewarper_, so it may only be called after the null test.
  auto sizesChanged = [&] {
    return dewarper_->outWidth() != dstW || dewarper_->outHeight() != dstH || dewarper_->srcWidth() != srcW ||
           dewarper_->srcHeight() != srcH;
  };
  if (hasView()) {
    if (!dewarper_ || dewarper_->viewSetName() != view_->PanoView || sizesChanged() ||
        dewarper_->configChanged(*view_)) {
      dewarper_ = createVideoUndistorter();
      dewarper_->setup(dstW, dstH, srcW, srcH);
      dewarper_->configure(*view_);
    }
    dewarper_->setInterpolation(view_->InterpolationMode);
  } else if (preset != 0) {
    if (!dewarper_ || dewarper_->presetNumber() != preset || sizesChanged()) {
      dewarper_ = createVideoUndistorter();
      dewarper_->setup(dstW, dstH, srcW, srcH);
      dewarper_->preset(preset);
    }
  } else {
    dewarper_.reset();
    return false;
  }
  // A view set the dewarper cannot build shows the picture as it is.
  if (!dewarper_->enabled()) return false;
  dewarper_->remap(picture, stride, out, outStride);
  return true;
}

}  // namespace ks
