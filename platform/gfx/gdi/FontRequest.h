// Internal to platform/gfx: what a GDI font asks for, taken from its
// LOGFONTW when the font is created. A plain value; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/gfx/gdi/Gdi.h"

namespace ks::win::gdi {

struct FontRequest {
  std::string family;  // UTF-8 face name; empty: the default face
  int height = 0;      // as lfHeight: < 0 character height, > 0 cell height, 0 the default
  int weight = FW_NORMAL;
  bool underline = false;

  bool bold() const { return weight >= 600; }
  // The character height in pixels when the request gives one (lfHeight
  // < 0, or the default); 0 when it gives a cell height instead.
  int characterHeight() const { return height < 0 ? -height : (height == 0 ? kDefaultCharacterHeight : 0); }

  bool operator==(const FontRequest&) const = default;

  static constexpr int kDefaultCharacterHeight = 12;
  static constexpr int kMaxHeight = 1024;
};

FontRequest fontRequestOf(const LOGFONTW& lf);

// The default faces of the stock fonts, by fontconfig's generic names.
inline constexpr const char* kFixedPitchFamily = "monospace";
inline constexpr const char* kProportionalFamily = "sans-serif";

struct FontRequestHash {
  std::size_t operator()(const FontRequest& r) const;
};

}  // namespace ks::win::gdi
