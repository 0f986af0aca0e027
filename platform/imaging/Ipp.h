// The basic types of the imaging layer: 8-bit picture planes addressed by a
// first byte and a row step in bytes (rows top-down), region sizes and the
// status codes every kernel returns. Kernels keep no state, so any thread
// may call them.
#pragma once

#include <cstdint>
#include <optional>

namespace ks::ipp {

using Ipp8u = std::uint8_t;
using Ipp16u = std::uint16_t;
using Ipp16s = std::int16_t;
using Ipp32s = std::int32_t;
using Ipp32f = float;
using Ipp64f = double;

struct IppiSize {
  int width = 0;
  int height = 0;
};

struct IppiPoint {
  int x = 0;
  int y = 0;
};

struct IppiRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What a flood fill found: its pixel count, the value it wrote and its
// bounding rectangle.
struct IppiConnectedComp {
  Ipp64f area = 0;
  Ipp64f value[3] = {};
  IppiRect rect;
};

// Any status but ippStsNoErr is a failure to the callers of this layer;
// positive values are the warnings of the kernels that still write a result.
enum IppStatus : int {
  ippStsNoErr = 0,
  ippStsSqrtNegArg = 3,
  ippStsBadArgErr = -5,
  ippStsDivByZeroErr = -10,
  ippStsOutOfRangeErr = -11,
  ippStsMaskSizeErr = -33,
  ippStsAnchorErr = -34,
  ippStsThresholdErr = -37,
  ippStsResizeFactorErr = -23,
  ippStsRectErr = -57,
  ippStsCoeffErr = -58,
  ippStsNotEvenStepErr = -108,
  ippStsSizeErr = -6,
  ippStsNullPtrErr = -8,
  ippStsStepErr = -14,
  ippStsInterpolationErr = -22,
  ippStsNotSupportedModeErr = -9999,
};

// Interpolation of the resize, warp and remap kernels.
enum IppiInterpolation : int {
  IPPI_INTER_NN = 1,
  IPPI_INTER_LINEAR = 2,
  IPPI_INTER_CUBIC = 4,  // served by the linear kernel in the plain resize
  IPPI_INTER_SUPER = 8,  // area averaging when shrinking, linear when growing
  IPPI_INTER_LANCZOS = 16,  // served by the linear kernel
};

// The kinds callers above this layer ask for by number, as their records
// do (1 nearest, 2 linear, 4 cubic): the kind `code` names, or nothing.
constexpr std::optional<IppiInterpolation> namedInterpolation(int code) {
  if (code == IPPI_INTER_NN || code == IPPI_INTER_LINEAR || code == IPPI_INTER_CUBIC)
    return static_cast<IppiInterpolation>(code);
  return std::nullopt;
}

enum IppiMaskSize : int {
  ippMskSize3x3 = 33,
  ippMskSize5x5 = 55,
};

enum IppiNorm : int {
  ippiNormInf = 0,
  ippiNormL1 = 1,
  ippiNormL2 = 2,
};

enum IppCmpOp : int {
  ippCmpLess = 0,
  ippCmpGreater = 4,
};

enum IppRoundMode : int {
  ippRndZero = 0,
  ippRndNear = 1,
};

enum IppiAxis : int {
  ippAxsHorizontal = 0,
  ippAxsVertical = 1,
  ippAxsBoth = 2,
};

enum IppiAlphaType : int {
  ippAlphaOver = 0,
};

}  // namespace ks::ipp
