// The system's one BT.601 colour conversion between studio-swing YCbCr
// (Y 16..235, Cb and Cr 16..240 around 128) and 8-bit RGB. Every surface,
// picture and blit that turns YUV into RGB goes through here, so pictures
// look the same whichever path drew them. Header-only; any thread.
#pragma once

#include <algorithm>
#include <cstdint>

namespace ks::imaging {

namespace bt601 {
// 16.16 fixed point of 255/219, 1.402*255/224, 0.344136*255/224,
// 0.714136*255/224 and 1.772*255/224.
constexpr int kY = 76309;
constexpr int kCrR = 104597;
constexpr int kCbG = 25675;
constexpr int kCrG = 53279;
constexpr int kCbB = 132201;
constexpr int kHalf = 1 << 15;

constexpr std::uint8_t clamp8(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
}  // namespace bt601

struct Rgb8 {
  std::uint8_t r, g, b;
};

// One pixel, rounded to nearest and limited to 0..255.
constexpr Rgb8 yuvToRgb(int y, int cb, int cr) {
  const int luma = (y - 16) * bt601::kY + bt601::kHalf;
  const int u = cb - 128;
  const int v = cr - 128;
  return Rgb8{bt601::clamp8((luma + bt601::kCrR * v) >> 16),
              bt601::clamp8((luma - bt601::kCbG * u - bt601::kCrG * v) >> 16),
              bt601::clamp8((luma + bt601::kCbB * u) >> 16)};
}

// The same pixel as 0x00RRGGBB (blue, green, red, 0 in memory).
constexpr std::uint32_t yuvToXrgb(int y, int cb, int cr) {
  const Rgb8 c = yuvToRgb(y, cb, cr);
  return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// Two horizontally neighbouring pixels that share their chroma (4:2:2 and
// 4:2:0 pictures), with the chroma terms worked out once.
inline void yuvPairToXrgb(int y0, int y1, int cb, int cr, std::uint32_t* out) {
  const int u = cb - 128;
  const int v = cr - 128;
  const int r = bt601::kCrR * v;
  const int g = -bt601::kCbG * u - bt601::kCrG * v;
  const int b = bt601::kCbB * u;
  for (int i = 0; i < 2; ++i) {
    const int luma = ((i ? y1 : y0) - 16) * bt601::kY + bt601::kHalf;
    out[i] = (std::uint32_t{bt601::clamp8((luma + r) >> 16)} << 16) |
             (std::uint32_t{bt601::clamp8((luma + g) >> 16)} << 8) | bt601::clamp8((luma + b) >> 16);
  }
}

struct Yuv8 {
  std::uint8_t y, cb, cr;
};

// The inverse, for fills and solid colours.
constexpr Yuv8 rgbToYuv(int r, int g, int b) {
  // 16.16 fixed point of the studio-swing forward matrix.
  const int y = (16829 * r + 33039 * g + 6416 * b + (16 << 16) + bt601::kHalf) >> 16;
  const int cb = (-9714 * r - 19070 * g + 28784 * b + (128 << 16) + bt601::kHalf) >> 16;
  const int cr = (28784 * r - 24103 * g - 4681 * b + (128 << 16) + bt601::kHalf) >> 16;
  return Yuv8{bt601::clamp8(y), bt601::clamp8(cb), bt601::clamp8(cr)};
}

}  // namespace ks::imaging
