// FreeType's library object is shared by every face: creating and
// destroying faces takes `freeTypeLock()`; each face is then used by one
// thread at a time (its owner's lock), which FreeType allows.
#include "platform/gfx/gdi/FontFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace ks::win::gdi {
namespace {

std::mutex& freeTypeLock() {
  static std::mutex m;
  return m;
}

// Never released: faces may be closed by objects destroyed after statics.
FT_Library freeTypeLibrary() {
  // Runs once, and a failed start is remembered as null, so every later open fails too.
  // FontFace::open calls this with freeTypeLock() held.
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return library;
}

// FreeType measures in 1/64 pixel. Rounding up turns 65 into 2 pixels; rounding to nearest turns
// 95 into 1 and 96 into 2.
int ceilPixels(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }
int roundPixels(FT_Pos v) { return static_cast<int>((v + 32) >> 6); }

}  // namespace

// Owns the FT_Face and takes the FreeType lock to close it, so a Handle holding a face must not be
// destroyed by a thread that already has that lock.
struct FontFace::Handle {
  FT_Face face = nullptr;
  ~Handle() {
    if (!face) return;
    std::lock_guard<std::mutex> lock(freeTypeLock());
    FT_Done_Face(face);
  }
};

FontFace::FontFace(std::unique_ptr<Handle> h, bool embolden) : h_(std::move(h)), embolden_(embolden) {}
FontFace::~FontFace() = default;

std::unique_ptr<FontFace> FontFace::open(const std::string& file, int index, bool embolden) {
  auto h = std::make_unique<Handle>();
  {
    std::lock_guard<std::mutex> lock(freeTypeLock());
    FT_Library library = freeTypeLibrary();
    if (!library || FT_New_Face(library, file.c_str(), index, &h->face) != 0) {
      // With a null face the destructor has nothing to close.
      h->face = nullptr;
      return nullptr;
    }
  }
  // The lock's block has ended by now: returning here destroys `h`, whose destructor takes the
  // same non-recursive mutex.
  if (!FT_IS_SCALABLE(h->face) || h->face->units_per_EM == 0) return nullptr;
  return std::unique_ptr<FontFace>(new FontFace(std::move(h), embolden));
}

int FontFace::characterHeightForCell(int cell) const {
  const FT_Face f = h_->face;
  // The descender is normally negative, so subtracting it adds its depth. With ascender 1900,
  // descender -500 and 2000 units per em, a cell of 20 gives (40000 + 1200) / 2400 = 17.
  const long span = long{f->ascender} - f->descender;
  if (span <= 0) return cell;
  return std::max(1, static_cast<int>((long{cell} * f->units_per_EM + span / 2) / span));
}

bool FontFace::setCharacterHeight(int pixels) {
  return FT_Set_Pixel_Sizes(h_->face, 0, static_cast<FT_UInt>(std::max(1, pixels))) == 0;
}

int FontFace::ascent() const { return ceilPixels(h_->face->size->metrics.ascender); }
// Negated before rounding, so that a depth below the baseline rounds up to a whole pixel and not
// towards the baseline.
int FontFace::descent() const { return ceilPixels(-h_->face->size->metrics.descender); }

int FontFace::underlineOffset() const {
  const FT_Face f = h_->face;
  // Positions below the baseline are negative in the font, hence the sign change. The minimum of 1
  // keeps the line off the baseline itself.
  return std::max(1, roundPixels(-FT_MulFix(f->underline_position, f->size->metrics.y_scale)));
}

int FontFace::underlineThickness() const {
  const FT_Face f = h_->face;
  return std::max(1, roundPixels(FT_MulFix(f->underline_thickness, f->size->metrics.y_scale)));
}

bool FontFace::hasGlyph(char32_t c) const { return FT_Get_Char_Index(h_->face, c) != 0; }

// Loading overwrites the face's single glyph slot, even though the method is const, so the
// coverage is copied out into the result.
Glyph FontFace::render(char32_t c) const {
  Glyph g;
  const FT_Face f = h_->face;
  FT_UInt index = FT_Get_Char_Index(f, c);
  // Outlines only: embedded bitmaps would draw some sizes without shading.
  constexpr FT_Int32 kLoad = FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP;
  // If the character's own glyph fails to load, glyph 0, the missing-glyph mark, is tried; there
  // is no second try when the index was already 0.
  if (FT_Load_Glyph(f, index, kLoad) != 0 && (index == 0 || FT_Load_Glyph(f, 0, kLoad) != 0)) return g;
  FT_GlyphSlot slot = f->glyph;
  // Must come before the advance is read, since emboldening widens that too.
  if (embolden_) FT_GlyphSlot_Embolden(slot);
  g.advance = roundPixels(slot->advance.x);
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
  const FT_Bitmap& b = slot->bitmap;
  // A blank such as a space leaves here with its advance set and no coverage, so the pen still
  // moves.
  if (b.pixel_mode != FT_PIXEL_MODE_GRAY || b.width == 0 || b.rows == 0) return g;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int>(b.width);
  g.rows = static_cast<int>(b.rows);
  g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
  for (int r = 0; r < g.rows; ++r) {
    // A negative pitch stores the rows bottom first.
    const std::ptrdiff_t from = b.pitch >= 0 ? r : g.rows - 1 - r;
    // Rows in the buffer may be padded, so the step is the pitch while only `width` bytes are
    // copied.
    const unsigned char* src = b.buffer + from * std::abs(b.pitch);
    std::copy_n(src, g.width, g.coverage.data() + static_cast<std::size_t>(r) * g.width);
  }
  if (b.num_grays != 256 && b.num_grays > 1) {
    // Stretches coverage to 0..255: with 5 grey levels, 2 becomes 2 * 255 / 4 = 127 and 4 becomes
    // 255.
    for (auto& v : g.coverage) v = static_cast<std::uint8_t>(v * 255 / (b.num_grays - 1));
  }
  return g;
}

}  // namespace ks::win::gdi
