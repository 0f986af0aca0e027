// Internal to platform/gfx: a font drawn through FreeType at one size, from
// an ordered list of candidate faces: the first that opens gives the cell
// and draws what it covers; each other character takes the first later
// candidate that covers it (a CJK face for Chinese text, say). Faces open
// when first needed. Glyphs are cached, a megabyte at most, dropped
// together when full.
//
// Shared by the contexts that select it, on any thread: one lock per font
// guards its faces and its glyph cache; it is taken inside a canvas's lock
// while drawing, and never the other way round.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/gdi/FontFace.h"
#include "platform/gfx/gdi/FontRequest.h"
#include "platform/gfx/gdi/TextFont.h"

namespace ks::win::gdi {

struct FaceCandidate {
  std::string file;
  int index = 0;
  bool embolden = false;
  // Whether the face has a glyph for a character, known without opening it.
  std::function<bool(char32_t)> covers;
};

class FreeTypeFont final : public TextFont {
 public:
  // Null when no candidate opens.
  static std::shared_ptr<FreeTypeFont> create(std::vector<FaceCandidate> candidates, const FontRequest& request);

  int height() const override { return ascent_ + descent_; }
  int ascent() const override { return ascent_; }
  void advances(std::u32string_view text, std::vector<int>& out) const override;
  void draw(Canvas& c, int x, int top, std::u32string_view text, COLORREF colour) const override;

  static constexpr std::size_t kCacheBytes = 1u << 20;

 private:
  FreeTypeFont() = default;
  // Under mutex_.
  const Glyph& glyph(char32_t c) const;
  FontFace* faceFor(char32_t c) const;

  mutable std::mutex mutex_;
  std::vector<FaceCandidate> candidates_;
  mutable std::vector<std::unique_ptr<FontFace>> faces_;  // by candidate; null until opened
  mutable std::vector<bool> tried_;
  mutable std::unordered_map<char32_t, std::unique_ptr<const Glyph>> glyphs_;
  mutable std::size_t cacheBytes_ = 0;
  std::size_t primary_ = 0;
  int characterHeight_ = 0;
  int ascent_ = 0;
  int descent_ = 0;
  int underlineOffset_ = 0;
  int underlineThickness_ = 0;
  bool underline_ = false;
};

}  // namespace ks::win::gdi
