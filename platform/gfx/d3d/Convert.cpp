// Layouts and the conversion kernels of the surfaces. Each kernel runs row
// by row with a precomputed column map; the per-format choice is made once
// per call, not per pixel.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/NearestMap.h"
#include "platform/gfx/d3d/Surface.h"
#include "platform/imaging/Bt601.h"
#include "platform/imaging/ColorConvert.h"

namespace ks::win::d3d {
namespace {

// Works out how a surface of each pixel format lies in memory, then copies, scales, converts and
// fills rectangles of it. The pitches and plane offsets that layoutFor computes are what the
// kernels use to find a pixel. stretchConvert tries a whole-row copy for equal sizes, then a
// same-format stretch, and otherwise takes each row through 32-bit XRGB. The kernels do no bounds
// checks, so regions must already lie inside their surfaces, which rectWithin can establish.
// Nothing is kept between calls.
constexpr int kMaxSide = 16384;
constexpr int kRowAlign = 32;

// Rounds up to a multiple of `a` for a non-negative `v`: with 32, 10 becomes 32, 32 stays 32 and
// 33 becomes 64.
int alignUp(int v, int a) { return (v + a - 1) / a * a; }

namespace bt601 = ipp::bt601;

// Adds the fixed-point luma and chroma terms before the one shift, so rounding happens once.
// Clamping is needed because many Y, Cb, Cr triples lie outside the RGB cube; an unclamped channel
// would spill into its neighbour's byte. The top byte stays 0.
std::uint32_t xrgbOf(int y, const bt601::Chroma& c) {
  const int l = bt601::luma(y);
  return (std::uint32_t{bt601::clamp255((l + c.r) >> bt601::kShift)} << 16) |
         (std::uint32_t{bt601::clamp255((l + c.g) >> bt601::kShift)} << 8) |
         bt601::clamp255((l + c.b) >> bt601::kShift);
}

std::uint32_t yuvToXrgb(int y, int cb, int cr) { return xrgbOf(y, bt601::chroma(cb, cr)); }

// Two neighbours that share their chroma, worked out once.
void yuvPairToXrgb(int y0, int y1, int cb, int cr, std::uint32_t* out) {
  const bt601::Chroma c = bt601::chroma(cb, cr);
  out[0] = xrgbOf(y0, c);
  out[1] = xrgbOf(y1, c);
}

// The inverse, only for solid fills of YUV surfaces.
struct Yuv8 {
  std::uint8_t y, cb, cr;
};
Yuv8 rgbToYuv(int r, int g, int b) {
  // 16.16 fixed point: `16 << 16` is the luma offset and `1 << 15` rounds to nearest. Black gives
  // 16; white gives 56284 * 255 plus both offsets, 15433764, which shifts down to 235.
  const int y = (16829 * r + 33039 * g + 6416 * b + (16 << 16) + (1 << 15)) >> 16;
  // The three weights of each chroma line sum to zero, so any grey gives exactly 128. The offset
  // also keeps the sum positive before the shift: pure blue gives 240.
  const int cb = (-9714 * r - 19070 * g + 28784 * b + (128 << 16) + (1 << 15)) >> 16;
  const int cr = (28784 * r - 24103 * g - 4681 * b + (128 << 16) + (1 << 15)) >> 16;
  return Yuv8{bt601::clamp255(y), bt601::clamp255(cb), bt601::clamp255(cr)};
}

// memcpy rather than a cast, so `p` needs no alignment.
std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint32_t rgb565ToXrgb(std::uint32_t v) {
  const std::uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
  // The high bits are repeated in the low ones so that full scale stays full scale: red 31 becomes
  // 248 | 7 = 255, where a plain shift would stop at 248. Red 16 becomes 128 | 4 = 132.
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// Drops the low bits without rounding. That undoes rgb565ToXrgb exactly (132 >> 3 is 16 again), so
// a 565 picture taken through XRGB and back is unchanged.
std::uint16_t xrgbTo565(std::uint32_t p) {
  return static_cast<std::uint16_t>((((p >> 19) & 0x1F) << 11) | (((p >> 10) & 0x3F) << 5) | ((p >> 3) & 0x1F));
}

// One row of XRGB from any source format at the mapped columns.
void readXrgb(const Image& src, int sy, const int* xs, int n, std::uint32_t* out) {
  const Layout& l = src.layout;
  const std::uint8_t* row = src.bits + static_cast<std::ptrdiff_t>(sy) * l.pitch;
  switch (l.format) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
      for (int i = 0; i < n; ++i) out[i] = load32(row + 4 * xs[i]) & 0x00FFFFFFu;
      break;
    case D3DFMT_R5G6B5:
      for (int i = 0; i < n; ++i) out[i] = rgb565ToXrgb(row[2 * xs[i]] | (row[2 * xs[i] + 1] << 8));
      break;
    case D3DFMT_YUY2:
      for (int i = 0; i < n; ++i) {
        // Four bytes hold two pixels: Y0, Cb, Y1, Cr. Column 5 is the second pixel of pair 2, so
        // its luma is at byte 8 + 2 = 10 and its chroma at bytes 9 and 11.
        const std::uint8_t* pair = row + 4 * (xs[i] >> 1);
        out[i] = yuvToXrgb(pair[2 * (xs[i] & 1)], pair[1], pair[3]);
      }
      break;
    case D3DFMT_UYVY:
      for (int i = 0; i < n; ++i) {
        // The same pair with chroma first: Cb, Y0, Cr, Y1. Column 5 finds its luma at byte 8 + 3 =
        // 11.
        const std::uint8_t* pair = row + 4 * (xs[i] >> 1);
        out[i] = yuvToXrgb(pair[1 + 2 * (xs[i] & 1)], pair[0], pair[2]);
      }
      break;
    case D3DFMT_YV12: {
      // The first chroma plane of YV12 is Cr and the second Cb; swapping them would exchange reds
      // and blues. Two rows share one chroma row, so rows 6 and 7 both read row 3.
      const std::uint8_t* cr = src.bits + l.chroma + static_cast<std::ptrdiff_t>(sy / 2) * l.chromaPitch;
      const std::uint8_t* cb = src.bits + l.chroma2 + static_cast<std::ptrdiff_t>(sy / 2) * l.chromaPitch;
      for (int i = 0; i < n; ++i) out[i] = yuvToXrgb(row[xs[i]], cb[xs[i] >> 1], cr[xs[i] >> 1]);
      break;
    }
    case D3DFMT_NV12: {
      const std::uint8_t* uv = src.bits + l.chroma + static_cast<std::ptrdiff_t>(sy / 2) * l.chromaPitch;
      for (int i = 0; i < n; ++i) {
        const std::uint8_t* c = uv + 2 * (xs[i] >> 1);
        out[i] = yuvToXrgb(row[xs[i]], c[0], c[1]);
      }
      break;
    }
    default:  // Y800
      // 128 is neutral chroma, so luma alone decides the pixel and it comes out grey.
      for (int i = 0; i < n; ++i) out[i] = yuvToXrgb(row[xs[i]], 128, 128);
      break;
  }
}

// Unscaled rows from YUV, a pixel pair at a time; false when the source
// format has no such path.
bool readXrgbUnscaled(const Image& src, int sy, int x, int n, std::uint32_t* out) {
  const Layout& l = src.layout;
  // An odd start would split a pair: the packed offset 2 * x lands on a pair's first byte only
  // when x is even, as x = 6 gives byte 12, pair 3. The caller falls back to readXrgb, which takes
  // any column.
  if ((x & 1) || l.format == D3DFMT_Y800 || isRgb(l.format)) return false;
  const std::uint8_t* row = src.bits + static_cast<std::ptrdiff_t>(sy) * l.pitch;
  const int pairs = n / 2;
  switch (l.format) {
    case D3DFMT_YUY2:
      for (int p = 0; p < pairs; ++p) {
        const std::uint8_t* q = row + 2 * x + 4 * p;
        yuvPairToXrgb(q[0], q[2], q[1], q[3], out + 2 * p);
      }
      break;
    case D3DFMT_UYVY:
      for (int p = 0; p < pairs; ++p) {
        const std::uint8_t* q = row + 2 * x + 4 * p;
        yuvPairToXrgb(q[1], q[3], q[0], q[2], out + 2 * p);
      }
      break;
    case D3DFMT_YV12: {
      const std::uint8_t* cr = src.bits + l.chroma + static_cast<std::ptrdiff_t>(sy / 2) * l.chromaPitch + x / 2;
      const std::uint8_t* cb = src.bits + l.chroma2 + static_cast<std::ptrdiff_t>(sy / 2) * l.chromaPitch + x / 2;
      const std::uint8_t* yy = row + x;
      for (int p = 0; p < pairs; ++p) yuvPairToXrgb(yy[2 * p], yy[2 * p + 1], cb[p], cr[p], out + 2 * p);
      break;
    }
    case D3DFMT_NV12: {
      // `x` bytes, not x / 2: each of the x / 2 chroma samples to the left takes two bytes, Cb and
      // Cr.
      const std::uint8_t* uv = src.bits + l.chroma + static_cast<std::ptrdiff_t>(sy / 2) * l.chromaPitch + x;
      const std::uint8_t* yy = row + x;
      for (int p = 0; p < pairs; ++p)
        yuvPairToXrgb(yy[2 * p], yy[2 * p + 1], uv[2 * p], uv[2 * p + 1], out + 2 * p);
      break;
    }
    default:
      return false;
  }
  // The pair loops leave out the last pixel of an odd width. With x = 2 and n = 5 they fill out[0]
  // to out[3], and column 6 goes through readXrgb into out[4].
  if (n & 1) {
    const int last = x + n - 1;
    readXrgb(src, sy, &last, 1, out + n - 1);
  }
  return true;
}

// `x` is a target column, while `xrgb` starts at the first pixel to write. The last branch copies
// pixels as they are, so callers must pass only RGB targets.
void writeRgb(const Image& dst, int y, int x, int n, const std::uint32_t* xrgb) {
  const Layout& l = dst.layout;
  std::uint8_t* row = dst.bits + static_cast<std::ptrdiff_t>(y) * l.pitch;
  if (l.format == D3DFMT_R5G6B5) {
    for (int i = 0; i < n; ++i) {
      const std::uint16_t v = xrgbTo565(xrgb[i]);
      std::memcpy(row + 2 * (x + i), &v, 2);
    }
  } else if (l.format == D3DFMT_A8R8G8B8) {
    for (int i = 0; i < n; ++i) {
      // The row arrives with its fourth byte cleared, which would mean fully transparent here, so
      // converted pixels are made opaque.
      const std::uint32_t v = xrgb[i] | 0xFF000000u;
      std::memcpy(row + 4 * (x + i), &v, 4);
    }
  } else {
    std::memcpy(row + 4 * x, xrgb, static_cast<std::size_t>(n) * 4);
  }
}

// Same format, scaled: whole pixel pairs for packed 4:2:2, planes for the
// planar formats, bytes for the rest.
void stretchSame(const Image& src, RECT s, const Image& dst, RECT d) {
  const Layout& sl = src.layout;
  const Layout& dl = dst.layout;
  const int dw = d.right - d.left, dh = d.bottom - d.top;
  const std::vector<int> ys = nearestMap(dh, s.top, s.bottom - s.top);
  if (sl.format == D3DFMT_YUY2 || sl.format == D3DFMT_UYVY) {
    // Counts whole pairs, rounding up: 7 target columns take 4 pairs. Moving single pixels instead
    // would part a luma from the chroma it was stored with.
    const int pairs = (dw + 1) / 2;
    const std::vector<int> px = nearestMap(pairs, s.left / 2, std::max(1, (s.right - s.left + 1) / 2));
    for (int i = 0; i < dh; ++i) {
      const std::uint8_t* sr = src.bits + static_cast<std::ptrdiff_t>(ys[i]) * sl.pitch;
      std::uint8_t* dr = dst.bits + static_cast<std::ptrdiff_t>(d.top + i) * dl.pitch + 4 * (d.left / 2);
      for (int p = 0; p < pairs; ++p) std::memcpy(dr + 4 * p, sr + 4 * px[p], 4);
    }
    return;
  }
  if (sl.bytesPerPixel > 0) {
    const int bpp = sl.bytesPerPixel;
    const std::vector<int> xs = nearestMap(dw, s.left, s.right - s.left);
    for (int i = 0; i < dh; ++i) {
      const std::uint8_t* sr = src.bits + static_cast<std::ptrdiff_t>(ys[i]) * sl.pitch;
      std::uint8_t* dr = dst.bits + static_cast<std::ptrdiff_t>(d.top + i) * dl.pitch + bpp * d.left;
      if (bpp == 1)
        for (int k = 0; k < dw; ++k) dr[k] = sr[xs[k]];
      else
        for (int k = 0; k < dw; ++k) std::memcpy(dr + bpp * k, sr + bpp * xs[k], static_cast<std::size_t>(bpp));
    }
    return;
  }
  // Planar: luma, then the half-size chroma of each plane.
  const std::vector<int> xs = nearestMap(dw, s.left, s.right - s.left);
  for (int i = 0; i < dh; ++i) {
    const std::uint8_t* sr = src.bits + static_cast<std::ptrdiff_t>(ys[i]) * sl.pitch;
    std::uint8_t* dr = dst.bits + static_cast<std::ptrdiff_t>(d.top + i) * dl.pitch + d.left;
    for (int k = 0; k < dw; ++k) dr[k] = sr[xs[k]];
  }
  // Starts round down and ends round up, so a chroma sample that is only half covered still
  // counts: columns 3 to 6 (right = 7) become samples 1 to 3. The target is rounded the same way.
  const RECT cs{s.left / 2, s.top / 2, (s.right + 1) / 2, (s.bottom + 1) / 2};
  const RECT cd{d.left / 2, d.top / 2, (d.right + 1) / 2, (d.bottom + 1) / 2};
  const int cw = cd.right - cd.left, ch = cd.bottom - cd.top;
  const std::vector<int> cys = nearestMap(ch, cs.top, cs.bottom - cs.top);
  const std::vector<int> cxs = nearestMap(cw, cs.left, cs.right - cs.left);
  const bool nv12 = sl.format == D3DFMT_NV12;
  for (std::size_t plane : {std::size_t{0}, std::size_t{1}}) {
    // NV12 keeps both chroma components in one plane, and the first pass has already moved them as
    // two-byte units.
    if (nv12 && plane == 1) break;
    const std::size_t so = plane == 0 ? sl.chroma : sl.chroma2;
    const std::size_t doff = plane == 0 ? dl.chroma : dl.chroma2;
    for (int i = 0; i < ch; ++i) {
      const std::uint8_t* sr = src.bits + so + static_cast<std::ptrdiff_t>(cys[i]) * sl.chromaPitch;
      std::uint8_t* dr = dst.bits + doff + static_cast<std::ptrdiff_t>(cd.top + i) * dl.chromaPitch;
      if (nv12)
        for (int k = 0; k < cw; ++k) std::memcpy(dr + 2 * (cd.left + k), sr + 2 * cxs[k], 2);
      else
        for (int k = 0; k < cw; ++k) dr[cd.left + k] = sr[cxs[k]];
    }
  }
}

// Regions of the same size, on the paths every picture of a viewer takes
// (a YUY2 surface onto an XRGB back buffer, a back buffer onto its window,
// a surface onto another of its format): whole rows at a time. False when
// the formats or an odd pixel-pair boundary have no such path; the general
// kernels then give the same pixels.
bool copyUnscaled(const Image& src, RECT s, const Image& dst, RECT d) {
  const Layout& sl = src.layout;
  const Layout& dl = dst.layout;
  const int w = s.right - s.left, h = s.bottom - s.top;
  const auto srcRow = [&](int i) { return src.bits + static_cast<std::ptrdiff_t>(s.top + i) * sl.pitch; };
  const auto dstRow = [&](int i) { return dst.bits + static_cast<std::ptrdiff_t>(d.top + i) * dl.pitch; };
  if (sl.format == dl.format && sl.bytesPerPixel > 0 && !isRgb(sl.format) && sl.format != D3DFMT_Y800) {
    // Packed 4:2:2: pairs stay whole only from an even column on both sides.
    if ((s.left | d.left | w) & 1) return false;
    for (int i = 0; i < h; ++i)
      std::memcpy(dstRow(i) + 2 * d.left, srcRow(i) + 2 * s.left, static_cast<std::size_t>(w) * 2);
    return true;
  }
  if (dl.format != D3DFMT_X8R8G8B8) return false;
  if (sl.format == D3DFMT_X8R8G8B8 || sl.format == D3DFMT_A8R8G8B8) {
    // What readXrgb gives: the pixel with its fourth byte cleared.
    for (int i = 0; i < h; ++i) {
      const std::uint8_t* in = srcRow(i) + 4 * s.left;
      std::uint32_t* out = reinterpret_cast<std::uint32_t*>(dstRow(i)) + d.left;
      for (int x = 0; x < w; ++x) out[x] = load32(in + 4 * x) & 0x00FFFFFFu;
    }
    return true;
  }
  // d.left may be odd here, unlike in the packed copy above, because each XRGB target pixel stands
  // alone; only the source is read in pairs.
  if (sl.format != D3DFMT_YUY2 || ((s.left | w) & 1)) return false;
  // The imaging layer's converter: the same BT.601 arithmetic as xrgbOf,
  // four bytes B, G, R, 0 per pixel.
  return ipp::ippiYCbCr422ToBGRX_8u_C2C4R(srcRow(0) + 2 * s.left, sl.pitch, dstRow(0) + 4 * d.left, dl.pitch,
                                          {w, h}) == ipp::ippStsNoErr;
}

}  // namespace

bool isRgb(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_R5G6B5; }

// Folds three names for 8-bit grey into one. layoutFor stores the result, so the kernels need to
// test for D3DFMT_Y800 only.
D3DFORMAT canonical(D3DFORMAT f) { return (f == D3DFMT_GREY || f == D3DFMT_Y8) ? D3DFMT_Y800 : f; }

// `out` is written only on success. bytesPerPixel is set for single-plane formats alone;
// stretchSame tells planar ones by its not being above zero.
bool layoutFor(D3DFORMAT format, int width, int height, Layout& out) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  Layout l;
  l.format = canonical(format);
  l.width = width;
  l.height = height;
  // Rounded up so that the last row of an odd height has chroma too: 51 rows need 26.
  const int chromaRows = (height + 1) / 2;
  switch (l.format) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
      l.bytesPerPixel = 4;
      l.pitch = alignUp(4 * width, kRowAlign);
      break;
    case D3DFMT_R5G6B5:
      l.bytesPerPixel = 2;
      l.pitch = alignUp(2 * width, kRowAlign);
      break;
    case D3DFMT_YUY2:
    case D3DFMT_UYVY:
      l.bytesPerPixel = 2;
      // Room for whole pairs: a width of 5 takes 3 pairs, 12 bytes, before alignment.
      l.pitch = alignUp(4 * ((width + 1) / 2), kRowAlign);
      break;
    case D3DFMT_Y800:
      l.bytesPerPixel = 1;
      l.pitch = alignUp(width, kRowAlign);
      break;
    case D3DFMT_YV12:
      // Aligned to twice the row alignment so that the halved chroma pitch is still a multiple of
      // 32. For 100 x 51 the pitch is 128 and the chroma pitch 64; Cr starts at 6528, Cb at 8192,
      // and the size is 9856.
      l.pitch = alignUp(width, 2 * kRowAlign);
      l.chromaPitch = l.pitch / 2;
      l.chroma = static_cast<std::size_t>(l.pitch) * height;
      l.chroma2 = l.chroma + static_cast<std::size_t>(l.chromaPitch) * chromaRows;
      l.size = l.chroma2 + static_cast<std::size_t>(l.chromaPitch) * chromaRows;
      out = l;
      return true;
    case D3DFMT_NV12:
      l.pitch = alignUp(width, kRowAlign);
      l.chromaPitch = l.pitch;
      l.chroma = static_cast<std::size_t>(l.pitch) * height;
      l.size = l.chroma + static_cast<std::size_t>(l.chromaPitch) * chromaRows;
      out = l;
      return true;
    default:
      return false;
  }
  l.size = static_cast<std::size_t>(l.pitch) * height;
  out = l;
  return true;
}

// Describes pixels whose pitch the caller already has; nothing is aligned or checked, so `pitch`
// must be the real distance between rows in bytes.
Layout xrgbLayout(int width, int height, int pitch) {
  Layout l;
  l.format = D3DFMT_X8R8G8B8;
  l.width = width;
  l.height = height;
  l.pitch = pitch;
  l.bytesPerPixel = 4;
  l.size = static_cast<std::size_t>(pitch) * height;
  return l;
}

// A null rectangle means the whole surface. One that reaches outside, or is empty, is refused
// rather than clipped, and `out` is then left alone. Right and bottom may equal the width and
// height, being exclusive.
bool rectWithin(const RECT* r, int width, int height, RECT& out) {
  if (!r) {
    out = RECT{0, 0, width, height};
    return true;
  }
  if (r->left < 0 || r->top < 0 || r->right > width || r->bottom > height || IsRectEmpty(*r)) return false;
  out = *r;
  return true;
}

void stretchConvert(const Image& src, RECT s, const Image& dst, RECT d) {
  const int dw = d.right - d.left, dh = d.bottom - d.top;
  if (dw <= 0 || dh <= 0 || s.right <= s.left || s.bottom <= s.top) return;
  if (dw == s.right - s.left && dh == s.bottom - s.top && copyUnscaled(src, s, dst, d)) return;
  if (!isRgb(dst.layout.format) || (src.layout.format == dst.layout.format && !isRgb(src.layout.format))) {
    stretchSame(src, s, dst, d);
    return;
  }
  const std::vector<int> xs = nearestMap(dw, s.left, s.right - s.left);
  const std::vector<int> ys = nearestMap(dh, s.top, s.bottom - s.top);
  // Only the widths matter here: a picture stretched in height alone still reads its rows by
  // pairs, with `ys` repeating or skipping rows.
  const bool unscaled = dw == s.right - s.left;
  // X8R8G8B8 targets are written in place; others go through one row.
  const bool direct = dst.layout.format == D3DFMT_X8R8G8B8;
  std::vector<std::uint32_t> row(direct ? 0 : static_cast<std::size_t>(dw));
  for (int i = 0; i < dh; ++i) {
    std::uint32_t* out = direct ? reinterpret_cast<std::uint32_t*>(dst.bits + static_cast<std::ptrdiff_t>(d.top + i) *
                                                                                  dst.layout.pitch) + d.left
                                : row.data();
    // The column map is needed even at equal width, for RGB and Y800 sources and for regions that
    // start on an odd column.
    if (!unscaled || !readXrgbUnscaled(src, ys[i], s.left, dw, out)) readXrgb(src, ys[i], xs.data(), dw, out);
    if (!direct) writeRgb(dst, d.top + i, d.left, dw, row.data());
  }
}

// `r` is not clipped and must lie inside the surface with right not before left, since the width
// is turned into an unsigned size.
void colorFill(const Image& dst, RECT r, D3DCOLOR color) {
  const Layout& l = dst.layout;
  const std::uint32_t xrgb = color & 0x00FFFFFFu;
  const Yuv8 yuv = rgbToYuv((xrgb >> 16) & 0xFF, (xrgb >> 8) & 0xFF, xrgb & 0xFF);
  const int w = r.right - r.left;
  for (int y = r.top; y < r.bottom; ++y) {
    std::uint8_t* row = dst.bits + static_cast<std::ptrdiff_t>(y) * l.pitch;
    switch (l.format) {
      case D3DFMT_X8R8G8B8:
      case D3DFMT_A8R8G8B8:
      case D3DFMT_R5G6B5: {
        std::vector<std::uint32_t> line(static_cast<std::size_t>(w), xrgb);
        writeRgb(dst, y, r.left, w, line.data());
        // writeRgb has just made the row opaque; this puts in the alpha the caller asked for.
        if (l.format == D3DFMT_A8R8G8B8)
          for (int x = r.left; x < r.right; ++x) row[4 * x + 3] = static_cast<std::uint8_t>(color >> 24);
        break;
      }
      case D3DFMT_YUY2:
      case D3DFMT_UYVY: {
        const bool yuy2 = l.format == D3DFMT_YUY2;
        const std::uint8_t pair[4] = {yuy2 ? yuv.y : yuv.cb, yuy2 ? yuv.cb : yuv.y, yuy2 ? yuv.y : yuv.cr,
                                      yuy2 ? yuv.cr : yuv.y};
        // Widens the region to whole pairs: columns 3 to 5 fill pairs 1 and 2, so column 2 changes
        // as well.
        for (int p = r.left / 2; p < (r.right + 1) / 2; ++p) std::memcpy(row + 4 * p, pair, 4);
        break;
      }
      default:
        // Y800, and the luma plane of the planar formats, whose chroma follows after this loop.
        std::memset(row + r.left, yuv.y, static_cast<std::size_t>(w));
        break;
    }
  }
  if (l.format != D3DFMT_YV12 && l.format != D3DFMT_NV12) return;
  // Half-size rows, widened outwards: rows 3 to 5 fill chroma rows 1 and 2, so the untouched luma
  // of row 2 takes on the new colour's chroma.
  for (int cy = r.top / 2; cy < (r.bottom + 1) / 2; ++cy) {
    const int c0 = r.left / 2, c1 = (r.right + 1) / 2;
    if (l.format == D3DFMT_NV12) {
      std::uint8_t* uv = dst.bits + l.chroma + static_cast<std::ptrdiff_t>(cy) * l.chromaPitch;
      for (int c = c0; c < c1; ++c) {
        uv[2 * c] = yuv.cb;
        uv[2 * c + 1] = yuv.cr;
      }
    } else {
      std::memset(dst.bits + l.chroma + static_cast<std::ptrdiff_t>(cy) * l.chromaPitch + c0, yuv.cr,
                  static_cast<std::size_t>(c1 - c0));
      std::memset(dst.bits + l.chroma2 + static_cast<std::ptrdiff_t>(cy) * l.chromaPitch + c0, yuv.cb,
                  static_cast<std::size_t>(c1 - c0));
    }
  }
}

}  // namespace ks::win::d3d
