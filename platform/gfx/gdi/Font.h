// Internal to platform/gfx: the built-in fixed-pitch bitmap font, scaled by
// whole numbers. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gfx/gdi/Gdi.h"
#include "platform/gfx/gdi/Raster.h"

namespace ks::win::gdi {

constexpr int kGlyphRows = 9;
constexpr int kGlyphColumns = 5;
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 10;  // one row of leading, then the glyph rows
constexpr int kAscent = 8;       // leading + 7 rows above the baseline

// Rows of ' ' to '~', bit 4 the leftmost column.
extern const std::uint8_t kGlyphs[95][kGlyphRows];
extern const std::uint8_t kMissingGlyph[kGlyphRows];

struct FontSpec {
  int scale = 1;
  bool bold = false;
  bool underline = false;

  int advance() const { return kCellWidth * scale + (bold ? 1 : 0); }
  int height() const { return kCellHeight * scale; }
  int ascent() const { return kAscent * scale; }
};

FontSpec fontFor(const LOGFONTW& lf);

// The rows of the glyph of one character (a box outside ' '..'~').
const std::uint8_t* glyphOf(char32_t c);

// Characters of UTF-16 text: a surrogate pair counts once.
std::u32string charactersOf(std::u16string_view text);

// Draws the glyphs' set pixels with their cell's top-left at (x, top).
void drawGlyphs(Canvas& c, int x, int top, std::u32string_view text, const FontSpec& font,
                std::uint32_t native);

}  // namespace ks::win::gdi
