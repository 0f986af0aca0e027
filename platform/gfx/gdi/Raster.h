// Internal to platform/gfx: pixel-level drawing on a locked piece of memory
// (a window's pixels, a bitmap, a Direct3D surface). Works row by row; every
// call clips to the canvas's clip rectangle. The caller holds whatever lock
// guards the memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gfx/GfxTypes.h"

namespace ks::win::gdi {

struct Canvas {
  std::uint8_t* top = nullptr;  // first byte of the top row
  std::ptrdiff_t pitch = 0;     // bytes from one row to the next one down (< 0: bottom-up memory)
  int width = 0;
  int height = 0;
  int bitCount = 32;                        // 8, 16 (5-6-5), 24 or 32 (0x00RRGGBB)
  const std::uint32_t* palette = nullptr;   // 8 bits: XRGB colours; null: grey levels
  int paletteSize = 0;
  RECT clip;                                // within 0, 0, width, height

  std::uint8_t* row(int y) const { return top + pitch * y; }
  void clipToBounds() { clip = RECT{0, 0, width, height}; }
};

// Colours to the value stored in a pixel and back. XRGB is 0x00RRGGBB.
std::uint32_t colorToXrgb(COLORREF c);
std::uint32_t xrgbToNative(const Canvas& c, std::uint32_t xrgb);
std::uint32_t nativeToXrgb(const Canvas& c, std::uint32_t v);
// A COLORREF, or a DIBINDEX on an 8-bit canvas.
std::uint32_t colorToNative(const Canvas& c, COLORREF color);

// Mixes `native` into the n pixels from (x, y) by coverage (0 leaves a
// pixel, 255 sets it): 24- and 32-bit canvases blend each channel; 8- and
// 16-bit ones, whose values do not mix, take the colour from half coverage.
void blendSpan(Canvas& c, int y, int x, int n, const std::uint8_t* coverage, std::uint32_t native);

// `rop2` is one of the sixteen binary raster operations (R2_*).
void fillSpan(Canvas& c, int y, int x0, int x1, std::uint32_t native, int rop2);
void fillRect(Canvas& c, RECT r, std::uint32_t native, int rop2);
// From a to b, b itself excluded; width > 1 draws a square pen centred on the line.
void drawLine(Canvas& c, POINT a, POINT b, int width, std::uint32_t native, int rop2);
// Pixels whose centres lie inside, by the even-odd or the nonzero rule.
void fillPolygon(Canvas& c, const POINT* pts, int count, bool winding, std::uint32_t native, int rop2);

// Rows as XRGB, n pixels from (x, y); the range must lie inside the canvas.
void readRow(const Canvas& c, int y, int x, int n, std::uint32_t* out);
void writeRow(Canvas& c, int y, int x, int n, const std::uint32_t* xrgb);

// A ternary raster operation (the high byte of a blit code) on XRGB values.
std::uint32_t applyRop3(std::uint8_t rop, std::uint32_t pattern, std::uint32_t src, std::uint32_t dst);

// Nearest-neighbour copy of the source rectangle onto the destination
// rectangle (negative sizes mirror), through `rop` with `pattern`.
void stretch(Canvas& dst, RECT d, const Canvas& src, RECT s, std::uint8_t rop, std::uint32_t pattern);

}  // namespace ks::win::gdi
