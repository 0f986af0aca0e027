// Internal to platform/gfx: a font as the text calls use it, at one size:
// its cell (height and ascent), each character's advance, and drawing onto
// a locked canvas. Measuring and drawing use the same glyphs, so an extent
// is what the text covers. Implemented by the FreeType fonts and the
// built-in bitmap font. Shared (`std::shared_ptr<const TextFont>`); every
// call may be made from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/gdi/Raster.h"

namespace ks::win::gdi {

class TextFont {
 public:
  virtual ~TextFont() = default;

  // The cell: ascent above the baseline plus descent below it.
  virtual int height() const = 0;
  virtual int ascent() const = 0;
  // Appends each character's advance in pixels to `out`.
  virtual void advances(std::u32string_view text, std::vector<int>& out) const = 0;
  // Draws the glyphs with the first cell's top-left at (x, top) in
  // `colour` (a COLORREF, or a DIBINDEX on an 8-bit canvas), underlined
  // when the font is. The caller holds the canvas's lock; only the glyphs'
  // pixels change.
  virtual void draw(Canvas& c, int x, int top, std::u32string_view text, COLORREF colour) const = 0;

  // The sum of the advances.
  int width(std::u32string_view text) const;
};

// Characters of UTF-16 text: a surrogate pair counts once.
std::u32string charactersOf(std::u16string_view text);

}  // namespace ks::win::gdi
