// The basic types of the imaging layer: 8-bit picture planes addressed by a
// first byte and a row step in bytes (rows top-down), region sizes and the
// status codes every kernel returns. Kernels keep no state, so any thread
// may call them.
#pragma once

#include <cstdint>

namespace ks::ipp {

using Ipp8u = std::uint8_t;
using Ipp16u = std::uint16_t;

struct IppiSize {
  int width = 0;
  int height = 0;
};

enum IppStatus : int {
  ippStsNoErr = 0,
  ippStsSizeErr = -6,
  ippStsNullPtrErr = -8,
  ippStsStepErr = -14,
  ippStsInterpolationErr = -22,
  ippStsNotSupportedModeErr = -9999,
};

// Interpolation of the resize kernels.
enum IppiInterpolation : int {
  IPPI_INTER_NN = 1,
  IPPI_INTER_LINEAR = 2,
  IPPI_INTER_CUBIC = 4,  // served by the linear kernel
  IPPI_INTER_SUPER = 8,  // area averaging when shrinking, linear when growing
  IPPI_INTER_LANCZOS = 16,  // served by the linear kernel
};

}  // namespace ks::ipp
