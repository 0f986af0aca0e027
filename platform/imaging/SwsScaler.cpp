#include "platform/imaging/SwsScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace ks::img {

SwsScaler::~SwsScaler() { sws_freeContext(ctx_); }

bool SwsScaler::scale(const FrameRef& src, const FrameOut& dst) {
  if (src.width < 1 || src.height < 1 || dst.width < 1 || dst.height < 1) return false;
  // Bilinear with exact chroma rounding: a same-size conversion then only
  // resamples chroma, and a resize looks as the other kernels' linear mode.
  ctx_ = sws_getCachedContext(ctx_, src.width, src.height, src.format, dst.width, dst.height, dst.format,
                              SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!ctx_) return false;
  return sws_scale(ctx_, src.planes, src.strides, 0, src.height, dst.planes, dst.strides) == dst.height;
}

}  // namespace ks::img
