// The one YCbCr to RGB converter of the system: ITU-R BT.601 with studio
// swing (Y 16..235, chroma 16..240 around 128), in 16-bit fixed point.
// Red takes the Cr weight and blue the Cb weight; every kernel that makes
// RGB from YCbCr uses these constants, so one stream shows the same colours
// on every path.
#pragma once

#include <algorithm>
#include <cstdint>

namespace ks::ipp::bt601 {

inline constexpr int kShift = 16;
inline constexpr int kRound = 1 << (kShift - 1);
inline constexpr int kY = 76284;    // 1.164 = 255 / 219
inline constexpr int kRCr = 104595;  // 1.596
inline constexpr int kGCb = 25690;   // 0.392
inline constexpr int kGCr = 53281;   // 0.813
inline constexpr int kBCb = 132186;  // 2.017

inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Chroma terms shared by the two pixels of a pair.
struct Chroma {
  int r, g, b;
};
inline Chroma chroma(int cb, int cr) {
  cb -= 128;
  cr -= 128;
  return {kRCr * cr + kRound, kRound - kGCb * cb - kGCr * cr, kBCb * cb + kRound};
}
inline int luma(int y) { return kY * (y - 16); }

}  // namespace ks::ipp::bt601
