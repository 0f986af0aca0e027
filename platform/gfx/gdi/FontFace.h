// Internal to platform/gfx: one face of a font file through FreeType, at one
// size in pixels, rendering glyphs as 8-bit coverage. Owned by the font
// that uses it; not locked: its owner calls it under its own lock, one
// thread at a time (FreeType's faces are not thread-safe; opening and
// closing them takes the process's FreeType lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ks::win::gdi {

// A rendered glyph: coverage rows of `width` bytes, placed `left` pixels
// right of the pen and with its top row `top` pixels above the baseline.
struct Glyph {
  int advance = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  std::vector<std::uint8_t> coverage;
};

class FontFace {
 public:
  // Null when the file does not hold a scalable face at `index`.
  // `embolden` strokes outlines wider, for a bold face the file lacks.
  static std::unique_ptr<FontFace> open(const std::string& file, int index, bool embolden);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  // The character height that gives a cell (ascent + descent) of `cell` pixels.
  int characterHeightForCell(int cell) const;
  // Sets the character height in pixels; false when the face refuses it.
  bool setCharacterHeight(int pixels);

  // After setCharacterHeight: whole pixels, rounded outwards.
  int ascent() const;
  int descent() const;
  // Top of the underline below the baseline, and its thickness.
  int underlineOffset() const;
  int underlineThickness() const;

  bool hasGlyph(char32_t c) const;
  // The glyph of `c`, or the face's missing-glyph mark.
  Glyph render(char32_t c) const;

 private:
  struct Handle;
  explicit FontFace(std::unique_ptr<Handle> h, bool embolden);
  std::unique_ptr<Handle> h_;
  bool embolden_ = false;
};

}  // namespace ks::win::gdi
