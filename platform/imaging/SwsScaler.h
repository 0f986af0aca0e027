// Whole-frame conversion and resizing through libswscale, for frames in
// layouts the kernels of this layer do not take (4:2:2 and 4:4:4 planes,
// deeper samples) and where the exact rounding of a kernel is not needed.
// Keeps its scaling context between calls of the same geometry. Owned by
// one thread at a time.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace ks::img {

struct FrameRef {
  const std::uint8_t* const* planes;  // up to four plane addresses
  const int* strides;                 // their row steps in bytes
  int width;
  int height;
  AVPixelFormat format;
};

struct FrameOut {
  std::uint8_t* const* planes;
  const int* strides;
  int width;
  int height;
  AVPixelFormat format;
};

class SwsScaler {
 public:
  SwsScaler() = default;
  ~SwsScaler();
  SwsScaler(const SwsScaler&) = delete;
  SwsScaler& operator=(const SwsScaler&) = delete;

  // False when libswscale cannot convert between the two layouts or sizes.
  bool scale(const FrameRef& src, const FrameOut& dst);

 private:
  SwsContext* ctx_ = nullptr;
};

}  // namespace ks::img
