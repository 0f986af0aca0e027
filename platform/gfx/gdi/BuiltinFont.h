// Internal to platform/gfx: the built-in fixed-pitch bitmap font, scaled by
// whole numbers; text draws with it when no font file is found. Printable
// ASCII only, other characters as a hollow box. Immutable; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gfx/gdi/FontRequest.h"
#include "platform/gfx/gdi/TextFont.h"

namespace ks::win::gdi {

constexpr int kGlyphRows = 9;
constexpr int kGlyphColumns = 5;
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 10;  // one row of leading, then the glyph rows
constexpr int kAscent = 8;       // leading + 7 rows above the baseline

// Rows of ' ' to '~', bit 4 the leftmost column.
extern const std::uint8_t kGlyphs[95][kGlyphRows];
extern const std::uint8_t kMissingGlyph[kGlyphRows];

// The cell is 6 x 10 units (7 above the baseline, 2 below, 1 of leading);
// the character height asked for picks a whole scale of it (height / 9,
// rounded), so text stays crisp; weights from 600 draw bold (one pixel
// wider strokes and advance).
class BuiltinFont final : public TextFont {
 public:
  explicit BuiltinFont(const FontRequest& request);

  int scale() const { return scale_; }
  int advance() const { return kCellWidth * scale_ + (bold_ ? 1 : 0); }

  int height() const override { return kCellHeight * scale_; }
  int ascent() const override { return kAscent * scale_; }
  void advances(std::u32string_view text, std::vector<int>& out) const override;
  void draw(Canvas& c, int x, int top, std::u32string_view text, COLORREF colour) const override;

 private:
  int scale_ = 1;
  bool bold_ = false;
  bool underline_ = false;
};

// The rows of the glyph of one character (a box outside ' '..'~').
const std::uint8_t* glyphOf(char32_t c);

}  // namespace ks::win::gdi
