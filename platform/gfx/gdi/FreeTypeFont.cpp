/*
 * Turns text into glyph coverage and blends it onto a canvas, one character at a time. `create`
 * settles the primary face, the character height and the line metrics, which stay fixed
 * afterwards; fallback faces open later at that same height so that mixed text lines up. Measuring
 * and drawing both go through `glyph`, which gets a face from `faceFor` and keeps the rendered
 * result, so both hold the font's mutex while they walk the text.
 */
#include "platform/gfx/gdi/FreeTypeFont.h"

#include <algorithm>

namespace ks::win::gdi {

std::shared_ptr<FreeTypeFont> FreeTypeFont::create(std::vector<FaceCandidate> candidates,
                                                   const FontRequest& request) {
  std::shared_ptr<FreeTypeFont> f(new FreeTypeFont);
  f->faces_.resize(candidates.size());
  f->tried_.assign(candidates.size(), false);
  f->candidates_ = std::move(candidates);
  f->underline_ = request.underline;
  for (std::size_t i = 0; i < f->candidates_.size(); ++i) {
    const FaceCandidate& c = f->candidates_[i];
    f->tried_[i] = true;
    auto face = FontFace::open(c.file, c.index, c.embolden);
    if (!face) continue;
    // A cell height depends on the face's own proportions, so it is worked out again for each
    // candidate: lfHeight -16 gives 16 for any face, while +16 goes through
    // `characterHeightForCell`.
    const int height = request.characterHeight() ? request.characterHeight()
                                                 : face->characterHeightForCell(request.height);
    if (!face->setCharacterHeight(height)) continue;
    f->primary_ = i;
    f->characterHeight_ = height;
    f->ascent_ = face->ascent();
    f->descent_ = face->descent();
    f->underlineOffset_ = face->underlineOffset();
    f->underlineThickness_ = face->underlineThickness();
    f->faces_[i] = std::move(face);
    return f;
  }
  return nullptr;
}

FontFace* FreeTypeFont::faceFor(char32_t c) const {
  FontFace* primary = faces_[primary_].get();
  if (primary->hasGlyph(c)) return primary;
  for (std::size_t i = primary_ + 1; i < candidates_.size(); ++i) {
    if (!candidates_[i].covers || !candidates_[i].covers(c)) continue;
    if (!tried_[i]) {
      // Set before opening, so a file that fails to open or to take the size is not tried again
      // for later characters; its `faces_` slot stays null.
      tried_[i] = true;
      auto face = FontFace::open(candidates_[i].file, candidates_[i].index, candidates_[i].embolden);
      if (face && face->setCharacterHeight(characterHeight_)) faces_[i] = std::move(face);
    }
    if (faces_[i] && faces_[i]->hasGlyph(c)) return faces_[i].get();
  }
  // No face has it: the first one's missing-glyph mark.
  return primary;
}

const Glyph& FreeTypeFont::glyph(char32_t c) const {
  auto it = glyphs_.find(c);
  if (it != glyphs_.end()) return *it->second;
  auto g = std::make_unique<const Glyph>(faceFor(c)->render(c));
  const std::size_t bytes = sizeof(Glyph) + g->coverage.size();
  // Clearing frees glyphs handed out earlier, so a returned reference holds only until the next
  // call. Callers finish with one glyph before asking for another.
  if (cacheBytes_ + bytes > kCacheBytes) {
    glyphs_.clear();
    cacheBytes_ = 0;
  }
  cacheBytes_ += bytes;
  return *glyphs_.emplace(c, std::move(g)).first->second;
}

void FreeTypeFont::advances(std::u32string_view text, std::vector<int>& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (char32_t c : text) out.push_back(glyph(c).advance);
}

void FreeTypeFont::draw(Canvas& c, int x, int top, std::u32string_view text, COLORREF colour) const {
  const std::uint32_t native = colorToNative(c, colour);
  const int baseline = top + ascent_;
  const int start = x;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (char32_t ch : text) {
      if (x >= c.clip.right) break;
      const Glyph& g = glyph(ch);
      const int gx = x + g.left;
      const int gy = baseline - g.top;
      if (gx < c.clip.right && gx + g.width > c.clip.left) {
        // Cuts the glyph's rows to the clip: with clip.top 10 and gy 7, blending starts at row 3.
        const int r0 = std::max(0, static_cast<int>(c.clip.top) - gy);
        const int r1 = std::min(g.rows, static_cast<int>(c.clip.bottom) - gy);
        for (int r = r0; r < r1; ++r)
          blendSpan(c, gy + r, gx, g.width, g.coverage.data() + static_cast<std::size_t>(r) * g.width, native);
      }
      x += g.advance;
    }
  }
  if (underline_) {
    const int y = baseline + underlineOffset_ - underlineThickness_ / 2;
    fillRect(c, RECT{start, y, x, y + underlineThickness_}, native, R2_COPYPEN);
  }
}

}  // namespace ks::win::gdi
