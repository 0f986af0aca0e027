// The layouts of decoded pictures, named on the wire by the Format text of
// a "RawVideo" header ("YV12/P3", "YUY2/C2", "RGB/C3" ...). Code compares
// and writes them through this type; the texts stay what the wire carries.
// Plain values: any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace ks {

enum class RawVideoFormat : std::int32_t {
  kUnknown,
  kYV12,       // "YV12/P3": luma, then Cr, then Cb
  kYUY2,       // "YUY2/C2": packed Y0, Cb, Y1, Cr
  kUYVY,       // "UYVY/C2"
  kRGB,        // "RGB/C3": blue, green, red, as a 24-bit DIB
  kRGB888,     // "RGB888/C3": the same bytes
  kBGR888,     // "BGR888/C3": the same bytes
  kYV16,       // "YV16/C2": the bytes of YUY2
  kRGBA8888,   // "RGBA8888/C4"
  kYCbCr411,   // "YCbCr411/P3"
  kY800,       // "Y800/P1": luma only
};

// The wire text; "" for kUnknown.
const char* rawVideoFormatText(RawVideoFormat format);
// kUnknown for a text that names no layout.
RawVideoFormat rawVideoFormatOf(std::string_view text);

// Three bytes a pixel in the order blue, green, red, whatever its name.
constexpr bool isBgr24(RawVideoFormat f) {
  return f == RawVideoFormat::kRGB || f == RawVideoFormat::kRGB888 || f == RawVideoFormat::kBGR888;
}
// Bytes of one pixel in a packed layout; 0 for the planar ones.
constexpr int packedPixelBytes(RawVideoFormat f) {
  if (isBgr24(f)) return 3;
  if (f == RawVideoFormat::kYUY2 || f == RawVideoFormat::kUYVY || f == RawVideoFormat::kYV16) return 2;
  if (f == RawVideoFormat::kRGBA8888) return 4;
  return 0;
}

}  // namespace ks
