// The argument blocks of the imaging facade: plain structures the caller
// fills. Steps are row lengths in bytes; pointers are borrowed for the
// call. Header-only; any thread.
#pragma once

#include <cstdint>

namespace ks {

struct Wtk_IppRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Wtk_IppQuadPoint {
  double x = 0;
  double y = 0;
};

struct Wtk_IppImageBlock {
  // The source, or the image a one-image operation changes in place.
  std::uint8_t* src = nullptr;
  std::int32_t srcStep = 0;
  // The destination; add, sub and the weighted sums combine src into it.
  std::uint8_t* dst = nullptr;
  std::int32_t dstStep = 0;
  // The mask of masked variants, alphaComp's second source, absDiff's
  // destination, macroDirectionalGrad's second derivative.
  std::uint8_t* aux = nullptr;
  std::int32_t auxStep = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  float param1 = 0;
  float param2 = 0;
  // The whole source (resize, warpAffine, min, max).
  std::int32_t srcWidth = 0;
  std::int32_t srcHeight = 0;
  // resize and warpAffine's source rectangle; its x and y are also the
  // flood fills' seed, its size yuv422ToPlanar's.
  Wtk_IppRect srcRoi;
  Wtk_IppRect dstRoi;
  std::uint8_t value[4] = {};
  Wtk_IppQuadPoint quad[4];
  std::uint8_t* planes[3] = {};
  std::int32_t planeSteps[3] = {};
};

struct Wtk_ColorTwistBlock {
  float twist[3][4] = {};
  std::uint8_t* image = nullptr;
  std::int32_t step = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

}  // namespace ks
