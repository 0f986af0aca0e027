/*
 * Turns a LOGFONTW into a whole-number scale with bold and underline flags, and draws characters
 * from the glyph table with them. UTF-16 text goes through charactersOf first, so that drawGlyphs
 * advances one cell per character and not per code unit. The colour passed to drawGlyphs must
 * already be in the canvas's own format.
 */
#include "platform/gfx/gdi/Font.h"

#include <algorithm>
#include <string>

namespace ks::win::gdi {

FontSpec fontFor(const LOGFONTW& lf) {
  // A negative lfHeight is a character height, a positive one a cell height that includes leading,
  // and zero keeps 12. So -18 and 20 both come to 18 and scale 2, while 12 gives (12 + 4) / 9 = 1.
  int charHeight = 12;
  if (lf.lfHeight < 0)
    charHeight = -lf.lfHeight;
  else if (lf.lfHeight > 0)
    charHeight = lf.lfHeight * (kCellHeight - 1) / kCellHeight;
  FontSpec f;
  f.scale = std::max(1, (charHeight + (kGlyphRows - 1) / 2) / kGlyphRows);
  f.bold = lf.lfWeight >= 600;
  f.underline = lf.lfUnderline != 0;
  return f;
}

const std::uint8_t* glyphOf(char32_t c) {
  return c >= 0x20 && c <= 0x7E ? kGlyphs[c - 0x20] : kMissingGlyph;
}

std::u32string charactersOf(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      // An unpaired surrogate is kept as it is, and glyphOf then yields the box for it.
      out.push_back(c);
    }
  }
  return out;
}

void drawGlyphs(Canvas& c, int x, int top, std::u32string_view text, const FontSpec& font,
                std::uint32_t native) {
  const int s = font.scale;
  const int extra = font.bold ? 1 : 0;
  for (char32_t ch : text) {
    const std::uint8_t* rows = glyphOf(ch);
    for (int r = 0; r < kGlyphRows; ++r) {
      const int y = top + (r + 1) * s;
      if (y + s <= c.clip.top || y >= c.clip.bottom) continue;
      const std::uint8_t bits = rows[r];
      // Runs of set columns become one span each.
      for (int col = 0; col < kGlyphColumns;) {
        if (!(bits & (0x10 >> col))) {
          ++col;
          continue;
        }
        int end = col;
        while (end < kGlyphColumns && (bits & (0x10 >> end))) ++end;
        // Bold widens each span by one pixel whatever the scale, and advance() grows by the same
        // pixel.
        fillRect(c, RECT{x + col * s, y, x + end * s + extra, y + s}, native, R2_COPYPEN);
        col = end;
      }
    }
    if (font.underline) {
      const int y = top + (kAscent + 1) * s;
      fillRect(c, RECT{x, y, x + font.advance(), y + std::max(1, s / 2)}, native, R2_COPYPEN);
    }
    x += font.advance();
  }
}

}  // namespace ks::win::gdi
