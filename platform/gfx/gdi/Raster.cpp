/*
 * Software drawing straight into the pixel rows of a Canvas of 8, 16, 24 or 32 bits. Callers turn
 * a colour into the canvas's own pixel value once, with colorToNative, and pass that value to the
 * span, rectangle, line, polygon and coverage functions. Rectangles, lines and polygons all end in
 * fillSpan, which clips and applies the binary raster operation; blendSpan does its own clipping
 * for antialiased coverage. Blits go through stretch, which maps destination pixels back to source
 * pixels and works in XRGB between readRow and writeRow, or copies bytes directly when both sides
 * have 24 or 32 bits. Nothing is kept between calls: the canvas passed in holds all the state.
 */
#include "platform/gfx/gdi/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/base/NearestMap.h"

namespace ks::win::gdi {
namespace {

// Luminance in thousandths; the weights sum to 1000 so greys map to themselves.
std::uint32_t luminance(std::uint32_t xrgb) {
  const std::uint32_t r = (xrgb >> 16) & 0xFF, g = (xrgb >> 8) & 0xFF, b = xrgb & 0xFF;
  // Adding 500 rounds to nearest: pure red gives 299 * 255 + 500 = 76745, so 76, and white gives
  // exactly 255.
  return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// Linear search for the smallest squared RGB distance. Equal distances keep the lowest index, an
// exact match ends the search, and an empty palette yields index 0. Without a palette the index is
// the grey level itself.
std::uint32_t nearestIndex(const Canvas& c, std::uint32_t xrgb) {
  if (!c.palette) return luminance(xrgb);
  int best = 0;
  long bestDist = -1;
  for (int i = 0; i < c.paletteSize; ++i) {
    const std::uint32_t p = c.palette[i];
    const long dr = long((p >> 16) & 0xFF) - long((xrgb >> 16) & 0xFF);
    const long dg = long((p >> 8) & 0xFF) - long((xrgb >> 8) & 0xFF);
    const long db = long(p & 0xFF) - long(xrgb & 0xFF);
    const long d = dr * dr + dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) {
      best = i;
      bestDist = d;
      if (d == 0) break;
    }
  }
  return static_cast<std::uint32_t>(best);
}

// Works on whole words, so the inverting operations also set bits above the pixel's width; the
// caller has to mask the result. Code 13 and any unknown code fall to the default and give the
// pen.
std::uint32_t rop2Apply(int rop2, std::uint32_t pen, std::uint32_t dst) {
  switch (rop2) {
    case 1: return 0;                 // R2_BLACK
    case 2: return ~(pen | dst);      // R2_NOTMERGEPEN
    case 3: return ~pen & dst;        // R2_MASKNOTPEN
    case 4: return ~pen;              // R2_NOTCOPYPEN
    case 5: return pen & ~dst;        // R2_MASKPENNOT
    case 6: return ~dst;              // R2_NOT
    case 7: return pen ^ dst;         // R2_XORPEN
    case 8: return ~(pen & dst);      // R2_NOTMASKPEN
    case 9: return pen & dst;         // R2_MASKPEN
    case 10: return ~(pen ^ dst);     // R2_NOTXORPEN
    case 11: return dst;              // R2_NOP
    case 12: return ~pen | dst;       // R2_MERGENOTPEN
    case 14: return pen | ~dst;       // R2_MERGEPENNOT
    case 15: return pen | dst;        // R2_MERGEPEN
    case 16: return 0xFFFFFFFFu;      // R2_WHITE
    default: return pen;              // R2_COPYPEN
  }
}

// Pixels are stored low byte first, so a 24-bit pixel with bytes B, G, R loads as 0x00RRGGBB. The
// 32-bit case returns the fourth byte too, which callers strip or keep as they need.
std::uint32_t loadPixel(const std::uint8_t* p, int bitCount) {
  switch (bitCount) {
    case 8: return p[0];
    case 16: return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
    case 24: return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    default: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

void storePixel(std::uint8_t* p, int bitCount, std::uint32_t v) {
  switch (bitCount) {
    case 8: p[0] = static_cast<std::uint8_t>(v); break;
    case 16: p[0] = static_cast<std::uint8_t>(v); p[1] = static_cast<std::uint8_t>(v >> 8); break;
    case 24:
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      break;
    default: std::memcpy(p, &v, 4); break;
  }
}

// The bits of a pixel that carry colour: 0xFF, 0xFFFF, and 0xFFFFFF for both 24 and 32 bits, since
// the fourth byte of a 32-bit pixel is not colour. The 32-bit case is split off because shifting a
// 32-bit value by 32 is undefined.
std::uint32_t nativeMask(int bitCount) {
  return bitCount >= 32 ? 0x00FFFFFFu : ((std::uint32_t{1} << bitCount) - 1);
}

}  // namespace

// A COLORREF has red in its lowest byte and XRGB has blue there, so the two outer channels swap
// places.
std::uint32_t colorToXrgb(COLORREF c) {
  return (std::uint32_t{GetRValue(c)} << 16) | (std::uint32_t{GetGValue(c)} << 8) | GetBValue(c);
}

std::uint32_t xrgbToNative(const Canvas& c, std::uint32_t xrgb) {
  switch (c.bitCount) {
    case 8: return nearestIndex(c, xrgb);
    case 16:
      // Keeps the top 5, 6 and 5 bits of the channels: 0xFF8040 becomes 31, 32 and 8, packed as
      // 0xFC08.
      return (((xrgb >> 19) & 0x1F) << 11) | (((xrgb >> 10) & 0x3F) << 5) | ((xrgb >> 3) & 0x1F);
    default: return xrgb & 0x00FFFFFFu;
  }
}

std::uint32_t nativeToXrgb(const Canvas& c, std::uint32_t v) {
  switch (c.bitCount) {
    case 8:
      // An index past the end of the palette reads as black instead of running off the table.
      if (c.palette) return static_cast<int>(v) < c.paletteSize ? c.palette[v] & 0x00FFFFFFu : 0;
      return (v << 16) | (v << 8) | v;
    case 16: {
      const std::uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
      // Repeats each channel's high bits in its low bits so that full intensity comes back as 255:
      // 31 gives 248 | 7 = 255. Values in between are only close, as 0xFC08 comes back as
      // 0xFF8242.
      return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
    }
    default: return v & 0x00FFFFFFu;
  }
}

std::uint32_t colorToNative(const Canvas& c, COLORREF color) {
  // A colour whose upper word is 0x10FF carries a palette index in its low byte. On 8-bit canvases
  // that index is used as it stands, with no nearest-colour search; at other depths the top byte
  // is dropped and the rest is taken as a plain colour.
  if ((color & 0xFFFF0000u) == 0x10FF0000u && c.bitCount == 8) return color & 0xFF;
  return xrgbToNative(c, colorToXrgb(color & 0x00FFFFFFu));
}

// Fills columns x0 up to but not including x1. The clip rectangle is the only bounds check before
// memory is touched, so it must lie inside the bitmap.
void fillSpan(Canvas& c, int y, int x0, int x1, std::uint32_t native, int rop2) {
  if (y < c.clip.top || y >= c.clip.bottom) return;
  x0 = std::max(x0, static_cast<int>(c.clip.left));
  x1 = std::min(x1, static_cast<int>(c.clip.right));
  if (x0 >= x1 || rop2 == 11) return;
  const int bpp = c.bitCount / 8;
  std::uint8_t* p = c.row(y) + static_cast<std::ptrdiff_t>(x0) * bpp;
  const std::uint32_t mask = nativeMask(c.bitCount);
  // Plain copies need no read of the destination. This path writes whole words, so the fourth byte
  // comes from native, which is 0 for values made by xrgbToNative; the loop further down keeps the
  // old byte instead.
  if (rop2 == 13 && c.bitCount == 32) {
    std::fill_n(reinterpret_cast<std::uint32_t*>(p), x1 - x0, native);
    return;
  }
  if (rop2 == 13 && c.bitCount == 8) {
    std::memset(p, static_cast<int>(native & 0xFF), static_cast<std::size_t>(x1 - x0));
    return;
  }
  for (int x = x0; x < x1; ++x, p += bpp) {
    std::uint32_t d = loadPixel(p, c.bitCount);
    // The fourth byte of 32-bit pixels is left as it was.
    const std::uint32_t keep = c.bitCount == 32 ? d & 0xFF000000u : 0;
    // The mask cuts off what an inverting operation set above the colour bits, which would
    // otherwise spill into the fourth byte of a 32-bit pixel.
    storePixel(p, c.bitCount, keep | (rop2Apply(rop2, native, d) & mask));
  }
}

namespace {

// round(v / 255) for v up to 255 * 255, without a division.
inline std::uint32_t div255(std::uint32_t v) {
  // For v = 32640 (255 * 128) the sum is 32768, and (32768 + 128) >> 8 gives 128.
  v += 128;
  return (v + (v >> 8)) >> 8;
}

// The two weights add up to 255, so the sum never exceeds 255 * 255, the range div255 is made for.
// Coverage 0 returns dst and 255 returns src.
inline std::uint32_t mixChannel(std::uint32_t dst, std::uint32_t src, std::uint32_t a) {
  return div255(src * a + dst * (255 - a));
}

}  // namespace

// Lays one row of glyph-style coverage over the canvas: coverage[0] belongs to column x and n
// values must be readable. Raster operations play no part here.
void blendSpan(Canvas& c, int y, int x, int n, const std::uint8_t* coverage, std::uint32_t native) {
  if (y < c.clip.top || y >= c.clip.bottom) return;
  const int x0 = std::max(x, static_cast<int>(c.clip.left));
  const int x1 = std::min(x + n, static_cast<int>(c.clip.right));
  if (x0 >= x1) return;
  const int bpp = c.bitCount / 8;
  std::uint8_t* p = c.row(y) + static_cast<std::ptrdiff_t>(x0) * bpp;
  // Columns clipped off on the left must be skipped in the coverage as well, or the shape would
  // slide sideways.
  const std::uint8_t* a = coverage + (x0 - x);
  // Pixels under 24 bits may be palette indices, which cannot be mixed, so coverage of at least
  // half draws the full colour and less draws nothing.
  if (c.bitCount < 24) {
    for (int i = x0; i < x1; ++i, p += bpp, ++a)
      if (*a >= 128) storePixel(p, c.bitCount, native);
    return;
  }
  if (c.bitCount == 32) {
    // Red and blue mix side by side in 16-bit lanes of one word, green
    // alone; each lane divides by 255 with rounding, as div255 does.
    auto* px = reinterpret_cast<std::uint32_t*>(p);
    const std::uint32_t srb = native & 0xFF00FFu, sg = native & 0xFF00u;
    for (int i = x0; i < x1; ++i, ++px, ++a) {
      const std::uint32_t k = *a;
      if (k == 0) continue;
      if (k == 255) {
        *px = native;
        continue;
      }
      const std::uint32_t d = *px;
      // The largest lane value is 255 * 255 + 128 = 65153, below 65536, so blue never carries into
      // red. Blue 200 over 100 at coverage 128 gives 38300 + 128 = 38428, and (38428 + 150) >> 8 =
      // 150.
      std::uint32_t rb = srb * k + (d & 0xFF00FFu) * (255 - k) + 0x800080u;
      rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
      std::uint32_t g = sg * k + (d & 0xFF00u) * (255 - k) + 0x8000u;
      g = ((g + ((g >> 8) & 0xFF00u)) >> 8) & 0xFF00u;
      *px = rb | g;
    }
    return;
  }
  // Channels in memory order: blue, green, red.
  const std::uint32_t s[3] = {native & 0xFF, (native >> 8) & 0xFF, (native >> 16) & 0xFF};
  for (int i = x0; i < x1; ++i, p += bpp, ++a) {
    if (*a == 0) continue;
    if (*a == 255) {
      storePixel(p, c.bitCount, native);
      continue;
    }
    for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(mixChannel(p[k], s[k], *a));
  }
}

// Right and bottom edges are excluded. Rows are clipped here so a very tall rectangle costs only
// its visible rows; fillSpan clips the columns. An empty or inverted rectangle draws nothing.
void fillRect(Canvas& c, RECT r, std::uint32_t native, int rop2) {
  const int top = std::max(r.top, c.clip.top);
  const int bottom = std::min(r.bottom, c.clip.bottom);
  for (int y = top; y < bottom; ++y) fillSpan(c, y, r.left, r.right, native, rop2);
}

namespace {

// Cuts a line that reaches far outside the canvas down to the part near it
// (Liang-Barsky), so wild coordinates cost no more than the canvas's size.
// Lines of ordinary length are left alone so their pixels stay exact.
bool clipFarLine(const Canvas& c, int margin, POINT& a, POINT& b) {
  // Differences are taken in double because subtracting two extreme integer coordinates could
  // overflow.
  const double x0 = a.x, y0 = a.y, dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  const double span = std::max(std::abs(dx), std::abs(dy));
  // On a 640 x 480 canvas the limit is 4 * 1120 + 64 = 4544 pixels along the longer axis.
  if (span <= 4.0 * (c.width + c.height) + 64) return true;
  // The box is the clip rectangle grown by margin, so a thick line whose centre runs just outside
  // still paints its visible edge.
  const double lo[2] = {double(c.clip.left) - margin, double(c.clip.top) - margin};
  const double hi[2] = {double(c.clip.right) + margin, double(c.clip.bottom) + margin};
  double t0 = 0, t1 = 1;
  // One entry per box side, in the order left, right, top, bottom. The point at parameter t is
  // inside a side when t * p[i] <= q[i].
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - lo[0], hi[0] - x0, y0 - lo[1], hi[1] - y0};
  for (int i = 0; i < 4; ++i) {
    // The line runs parallel to this side, so it is either wholly outside it or not limited by it;
    // this also avoids dividing by zero.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    // A negative p[i] means the line enters through this side and can only raise t0; a positive
    // one means it leaves and can only lower t1. Once t0 passes t1 nothing of the line is in the
    // box.
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  // With that canvas fully in the clip and margin 2, a line from (0, 10) to (100000, 10) gets t1 =
  // 0.00642 and is cut at x = 642; its end then moves to 643 so that pixel 642 is still drawn.
  const POINT na{static_cast<LONG>(std::lround(x0 + t0 * dx)), static_cast<LONG>(std::lround(y0 + t0 * dy))};
  const POINT nb{static_cast<LONG>(std::lround(x0 + t1 * dx)), static_cast<LONG>(std::lround(y0 + t1 * dy))};
  a = na;
  // The original end point stays excluded only when it was not cut away.
  if (t1 < 1) b = POINT{nb.x + (dx > 0 ? 1 : dx < 0 ? -1 : 0), nb.y + (dy > 0 ? 1 : dy < 0 ? -1 : 0)};
  return true;
}

}  // namespace

// Bresenham's algorithm for all directions. The end point b is not drawn, so joined segments do
// not paint their shared point twice, and a line with a equal to b draws nothing. From (0, 0) to
// (3, 1) it paints (0, 0), (1, 0) and (2, 1).
void drawLine(Canvas& c, POINT a, POINT b, int width, std::uint32_t native, int rop2) {
  if (!clipFarLine(c, width + 1, a, b)) return;
  int x = a.x, y = a.y;
  const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int err = dx + dy;
  const int w = std::max(width, 1);
  // Thick lines stamp a w x w square at each step: width 3 covers x - 1 to x + 1, width 2 covers x
  // - 1 and x.
  const int lo = w / 2;
  while (x != b.x || y != b.y) {
    if (w == 1)
      fillSpan(c, y, x, x + 1, native, rop2);
    else
      fillRect(c, RECT{x - lo, y - lo, x - lo + w, y - lo + w}, native, rop2);
    // Both tests must use the error from before either step, so that one pass can move in x and y
    // together.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Scanline fill: for each row it collects where the edges cross the row's centre line, sorts the
// crossings and fills the gaps that the fill mode counts as inside. The outline closes itself from
// the last point to the first.
void fillPolygon(Canvas& c, const POINT* pts, int count, bool winding, std::uint32_t native, int rop2) {
  if (count < 3) return;
  int minY = pts[0].y, maxY = pts[0].y;
  for (int i = 1; i < count; ++i) {
    minY = std::min(minY, static_cast<int>(pts[i].y));
    maxY = std::max(maxY, static_cast<int>(pts[i].y));
  }
  minY = std::max(minY, static_cast<int>(c.clip.top));
  maxY = std::min(maxY, static_cast<int>(c.clip.bottom));
  // Where an edge crosses the row, with dir 1 for an edge going down and -1 for one going up; only
  // winding mode uses dir.
  struct Crossing {
    double x;
    int dir;
  };
  std::vector<Crossing> xs;
  for (int y = minY; y < maxY; ++y) {
    // Vertices have integer coordinates, so a line at y + 0.5 never passes through one and each
    // edge is clearly crossed or not.
    const double yc = y + 0.5;
    xs.clear();
    for (int i = 0; i < count; ++i) {
      const POINT& p = pts[i];
      const POINT& q = pts[(i + 1) % count];
      // Horizontal edges never cross a centre line, and would divide by zero below.
      if (p.y == q.y) continue;
      const bool down = q.y > p.y;
      const double y0 = down ? p.y : q.y, y1 = down ? q.y : p.y;
      if (yc < y0 || yc >= y1) continue;
      const double x = p.x + (yc - p.y) * double(q.x - p.x) / double(q.y - p.y);
      xs.push_back(Crossing{x, down ? 1 : -1});
    }
    std::sort(xs.begin(), xs.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
    int wind = 0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      // Winding mode sums edge directions and fills while the sum is not 0; alternate mode counts
      // crossings and fills after each odd one. A region enclosed twice in the same direction is
      // therefore filled by the first and left open by the second.
      wind += winding ? xs[i].dir : 1;
      const bool inside = winding ? wind != 0 : (wind & 1) != 0;
      if (!inside) continue;
      // Pixel x is inside when its centre x + 0.5 lies in [from, to).
      const int from = static_cast<int>(std::ceil(xs[i].x - 0.5));
      const int to = static_cast<int>(std::ceil(xs[i + 1].x - 0.5));
      fillSpan(c, y, from, to, native, rop2);
    }
  }
}

// Converts n pixels to XRGB with a zero top byte. There is no clipping, so the caller must keep y
// and x to x + n inside the bitmap.
void readRow(const Canvas& c, int y, int x, int n, std::uint32_t* out) {
  const std::uint8_t* p = c.row(y);
  switch (c.bitCount) {
    case 32:
      for (int i = 0; i < n; ++i) {
        std::uint32_t v;
        std::memcpy(&v, p + 4 * (x + i), 4);
        out[i] = v & 0x00FFFFFFu;
      }
      break;
    case 24:
      p += 3 * x;
      for (int i = 0; i < n; ++i, p += 3)
        out[i] = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
      break;
    default: {
      const int bpp = c.bitCount / 8;
      p += bpp * x;
      for (int i = 0; i < n; ++i, p += bpp) out[i] = nativeToXrgb(c, loadPixel(p, c.bitCount));
    }
  }
}

// The counterpart of readRow, likewise unclipped. On an 8-bit canvas with a palette every pixel
// costs a palette search.
void writeRow(Canvas& c, int y, int x, int n, const std::uint32_t* xrgb) {
  std::uint8_t* p = c.row(y);
  switch (c.bitCount) {
    case 32:
      p += 4 * x;
      for (int i = 0; i < n; ++i, p += 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        v = (v & 0xFF000000u) | (xrgb[i] & 0x00FFFFFFu);
        std::memcpy(p, &v, 4);
      }
      break;
    case 24:
      p += 3 * x;
      for (int i = 0; i < n; ++i, p += 3) {
        p[0] = static_cast<std::uint8_t>(xrgb[i]);
        p[1] = static_cast<std::uint8_t>(xrgb[i] >> 8);
        p[2] = static_cast<std::uint8_t>(xrgb[i] >> 16);
      }
      break;
    default: {
      const int bpp = c.bitCount / 8;
      p += bpp * x;
      for (int i = 0; i < n; ++i, p += bpp) storePixel(p, c.bitCount, xrgbToNative(c, xrgb[i]));
    }
  }
}

// Bit i of rop is the result where pattern, source and destination bits form the number i (4, 2
// and 1). Each set bit adds its minterm for all 24 colour bits at once: 0xCC has bits 2, 3, 6 and
// 7, exactly those with the source bit set, and so returns src; 0x88 has 3 and 7 and gives src &
// dst.
std::uint32_t applyRop3(std::uint8_t rop, std::uint32_t pattern, std::uint32_t src, std::uint32_t dst) {
  std::uint32_t out = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((rop >> i) & 1)) continue;
    const std::uint32_t p = (i & 4) ? pattern : ~pattern;
    const std::uint32_t s = (i & 2) ? src : ~src;
    const std::uint32_t d = (i & 1) ? dst : ~dst;
    out |= p & s & d;
  }
  return out & 0x00FFFFFFu;
}

namespace {

bool bytePixels(const Canvas& c) { return c.bitCount == 24 || c.bitCount == 32; }

// One destination row of a plain copy between 24- and 32-bit canvases (the
// paint of every video picture): the B, G, R bytes go straight across
// through the table of source byte offsets, without the XRGB rows of the
// general path. -1 marks a column outside the source, which becomes black.
// A 32-bit destination keeps its fourth byte, as writeRow does.
template <int kDstBytes, bool kAllInside>
void copyRowDirect(const std::uint8_t* __restrict sp, const std::ptrdiff_t* __restrict offsets, int n,
                   std::uint8_t* __restrict dp) {
  for (int i = 0; i < n; ++i, dp += kDstBytes) {
    const std::ptrdiff_t o = offsets[i];
    std::uint32_t px = 0;
    // With kAllInside the test vanishes at compile time, so that version may only be used when no
    // offset is -1.
    if (kAllInside || o >= 0)
      px = std::uint32_t{sp[o]} | std::uint32_t{sp[o + 1]} << 8 | std::uint32_t{sp[o + 2]} << 16;
    if constexpr (kDstBytes == 4) {
      std::uint32_t old;
      std::memcpy(&old, dp, 4);
      px |= old & 0xFF000000u;
      std::memcpy(dp, &px, 4);
    } else {
      dp[0] = static_cast<std::uint8_t>(px);
      dp[1] = static_cast<std::uint8_t>(px >> 8);
      dp[2] = static_cast<std::uint8_t>(px >> 16);
    }
  }
}

using DirectRowFn = void (*)(const std::uint8_t*, const std::ptrdiff_t*, int, std::uint8_t*);

// Chosen once per blit, which keeps depth and bounds decisions out of the loop over rows.
DirectRowFn directRowFor(int dstBytes, bool allInside) {
  if (dstBytes == 4) return allInside ? copyRowDirect<4, true> : copyRowDirect<4, false>;
  return allInside ? copyRowDirect<3, true> : copyRowDirect<3, false>;
}

}  // namespace

// Rectangles may have negative sizes, rop is the ternary operation's index byte and pattern is an
// XRGB colour. Only the destination is clipped, and the scale still comes from the full sizes, so
// clipping never shifts the picture.
void stretch(Canvas& dst, RECT d, const Canvas& src, RECT s, std::uint8_t rop, std::uint32_t pattern) {
  const int dw = d.right - d.left, dh = d.bottom - d.top;
  const int sw = s.right - s.left, sh = s.bottom - s.top;
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
  // Mirroring: a negative size on either side flips that axis.
  const bool flipX = (dw < 0) != (sw < 0);
  const bool flipY = (dh < 0) != (sh < 0);
  const int adw = std::abs(dw), adh = std::abs(dh), asw = std::abs(sw), ash = std::abs(sh);
  // From here on each rectangle is an upper-left corner plus a positive size: left 100 and right
  // 60 become a start of 60 and a width of 40.
  const int dx0 = dw < 0 ? d.right : d.left;
  const int dy0 = dh < 0 ? d.bottom : d.top;
  const int sx0 = sw < 0 ? s.right : s.left;
  const int sy0 = sh < 0 ? s.bottom : s.top;

  const int cx0 = std::max(dx0, static_cast<int>(dst.clip.left));
  const int cx1 = std::min(dx0 + adw, static_cast<int>(dst.clip.right));
  const int cy0 = std::max(dy0, static_cast<int>(dst.clip.top));
  const int cy1 = std::min(dy0 + adh, static_cast<int>(dst.clip.bottom));
  if (cx0 >= cx1 || cy0 >= cy1) return;
  const int n = cx1 - cx0;

  // Source column of each destination column (pixel centres), or -1 when
  // it falls outside the source bitmap.
  std::vector<int> xmap(static_cast<std::size_t>(n));
  int minSx = INT32_MAX, maxSx = -1;
  for (int i = 0; i < n; ++i) {
    int k = cx0 + i - dx0;
    // Mirrors within the unclipped width: with adw 4, column 0 takes what column 3 would have had.
    if (flipX) k = adw - 1 - k;
    const int sx = nearestSource(k, adw, sx0, asw);
    xmap[i] = (sx >= 0 && sx < src.width) ? sx : -1;
    if (xmap[i] >= 0) {
      minSx = std::min(minSx, sx);
      maxSx = std::max(maxSx, sx);
    }
  }
  // 0xCC is the operation byte of SRCCOPY, the one case that needs neither pattern nor old
  // destination.
  const bool plainCopy = rop == 0xCC;
  auto sourceRowOf = [&](int y) {
    int k = y - dy0;
    if (flipY) k = adh - 1 - k;
    return nearestSource(k, adh, sy0, ash);
  };
  if (plainCopy && bytePixels(src) && bytePixels(dst)) {
    if (maxSx < 0) return;
    std::vector<std::ptrdiff_t> offsets(static_cast<std::size_t>(n));
    bool allInside = true;
    for (int i = 0; i < n; ++i) {
      offsets[i] = xmap[i] < 0 ? -1 : static_cast<std::ptrdiff_t>(xmap[i]) * (src.bitCount / 8);
      allInside = allInside && xmap[i] >= 0;
    }
    const int dstBytes = dst.bitCount / 8;
    const DirectRowFn copyRow = directRowFor(dstBytes, allInside);
    for (int y = cy0; y < cy1; ++y) {
      const int sy = sourceRowOf(y);
      // Rows outside the source leave the destination as it is, unlike columns outside it, which
      // turn black in a plain copy.
      if (sy < 0 || sy >= src.height) continue;
      copyRow(src.row(sy), offsets.data(), n, dst.row(y) + static_cast<std::ptrdiff_t>(cx0) * dstBytes);
    }
    return;
  }
  // Holds only the span of source columns in use, so it is indexed by source column minus minSx.
  std::vector<std::uint32_t> srow(maxSx >= 0 ? static_cast<std::size_t>(maxSx - minSx + 1) : 0);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(n));
  std::vector<std::uint32_t> dcur(static_cast<std::size_t>(n));
  // True when the widths match unmirrored and no visible column was lost outside the source; a
  // plain copy can then read straight into out.
  const bool identity = !flipX && asw == adw && maxSx >= 0 && maxSx - minSx + 1 == n;
  for (int y = cy0; y < cy1; ++y) {
    const int sy = sourceRowOf(y);
    if (sy < 0 || sy >= src.height || maxSx < 0) continue;
    if (identity && plainCopy) {
      readRow(src, sy, minSx, n, out.data());
    } else {
      readRow(src, sy, minSx, maxSx - minSx + 1, srow.data());
      if (!plainCopy) readRow(dst, y, cx0, n, dcur.data());
      for (int i = 0; i < n; ++i) {
        if (xmap[i] < 0) {
          // A column with no source pixel becomes black in a plain copy and keeps its old colour
          // under any other operation.
          out[i] = plainCopy ? 0 : dcur[i];
          continue;
        }
        const std::uint32_t sv = srow[xmap[i] - minSx];
        out[i] = plainCopy ? sv : applyRop3(rop, pattern, sv, dcur[i]);
      }
    }
    writeRow(dst, y, cx0, n, out.data());
  }
}

}  // namespace ks::win::gdi
