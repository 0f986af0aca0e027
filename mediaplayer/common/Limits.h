// Bounds on what a peer's stream may make a decoder allocate.
#pragma once

#include <cstdint>

namespace ks {

// Pictures larger than this (8192 x 8192) are refused as damaged data; no
// camera stream comes near it, and a forged header cannot make a decoder
// allocate gigabytes.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 26;

// True for a picture size a decoder may allocate for: at least one pixel,
// at most the cap. Every size read from a stream header goes through here.
inline constexpr bool pictureWithinLimits(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxPicturePixels && height <= kMaxPicturePixels &&
         width * height <= kMaxPicturePixels;
}

}  // namespace ks
