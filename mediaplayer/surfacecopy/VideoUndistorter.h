// The dewarper the surface copy hands a fisheye or panorama picture to in
// place of scaling. The dewarping module implements it; the copy only
// borrows one for a call, on the thread that holds the surface locked.
#pragma once

#include <cstdint>

namespace ks {

class VideoUndistorter {
 public:
  virtual ~VideoUndistorter() = default;
  // A 24-bit picture of the configured source size into the configured
  // target size; the destination is cleared first.
  virtual void remap(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride) = 0;
  // A 4:2:0 picture plane by plane, planes in the order luma, Cr, Cb; the
  // luma destination is cleared to 0 and the chroma destinations to 128.
  virtual void remapPlanar(const std::uint8_t* const src[3], const int srcStride[3], std::uint8_t* const dst[3],
                           const int dstStride[3]) = 0;
};

}  // namespace ks
