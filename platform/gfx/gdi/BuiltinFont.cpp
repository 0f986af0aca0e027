/*
 * Draws text from a table of small bitmaps, each set pixel enlarged to a square of `scale_`
 * pixels. The constructor settles scale, bold and underline once, and nothing changes them
 * afterwards. Measuring and drawing both step by advance(), so measured widths match what is
 * drawn.
 */
#include "platform/gfx/gdi/BuiltinFont.h"

#include <algorithm>

namespace ks::win::gdi {

BuiltinFont::BuiltinFont(const FontRequest& request)
    : bold_(request.bold()), underline_(request.underline) {
  int charHeight = request.characterHeight();
  // Without a character height, the cell height is used less its one row in ten of leading: 20
  // gives 18, and (18 + 4) / 9 makes scale 2.
  if (charHeight == 0) charHeight = request.height * (kCellHeight - 1) / kCellHeight;
  scale_ = std::max(1, (charHeight + (kGlyphRows - 1) / 2) / kGlyphRows);
}

const std::uint8_t* glyphOf(char32_t c) {
  return c >= 0x20 && c <= 0x7E ? kGlyphs[c - 0x20] : kMissingGlyph;
}

void BuiltinFont::advances(std::u32string_view text, std::vector<int>& out) const {
  // Appends one entry per character; what `out` already holds stays.
  out.insert(out.end(), text.size(), advance());
}

void BuiltinFont::draw(Canvas& c, int x, int top, std::u32string_view text, COLORREF colour) const {
  const std::uint32_t native = colorToNative(c, colour);
  const int s = scale_;
  const int extra = bold_ ? 1 : 0;
  for (char32_t ch : text) {
    // The pen moves only rightwards, so no later character can be visible.
    if (x >= c.clip.right) break;
    const std::uint8_t* rows = glyphOf(ch);
    for (int r = 0; r < kGlyphRows; ++r) {
      const int y = top + (r + 1) * s;
      if (y + s <= c.clip.top || y >= c.clip.bottom) continue;
      const std::uint8_t bits = rows[r];
      // Runs of set columns become one span each.
      for (int col = 0; col < kGlyphColumns;) {
        // Bit 4 is column 0: bits 0x0E skip column 0, then fill columns 1 to 3 as one rectangle.
        if (!(bits & (0x10 >> col))) {
          ++col;
          continue;
        }
        int end = col;
        while (end < kGlyphColumns && (bits & (0x10 >> end))) ++end;
        fillRect(c, RECT{x + col * s, y, x + end * s + extra, y + s}, native, R2_COPYPEN);
        col = end;
      }
    }
    if (underline_) {
      const int y = top + (kAscent + 1) * s;
      fillRect(c, RECT{x, y, x + advance(), y + std::max(1, s / 2)}, native, R2_COPYPEN);
    }
    x += advance();
  }
}

}  // namespace ks::win::gdi
