// Internal to platform/gfx: the font each GDI font draws with. fontconfig
// sorts the installed faces for the request (its family, then whatever
// covers the characters the first one lacks, such as a CJK face) and
// FreeType draws them. When fontconfig finds no face at all, text draws with
// the built-in bitmap font and one WARN line says so.
//
// Fonts come from the system's fontconfig configuration, or only from the
// folder named by $ZUR_FONT_DIR when it is set (a folder without fonts
// gives the built-in font).
//
// Any thread: one lock guards the configuration and the resolved fonts, and
// is never held while drawing.
#pragma once

#include <memory>

#include "platform/gfx/gdi/FontRequest.h"
#include "platform/gfx/gdi/TextFont.h"

namespace ks::win::gdi {

class FontLibrary {
 public:
  // Resolved once per request, then kept (a few dozen at most).
  static std::shared_ptr<const TextFont> fontFor(const FontRequest& request);
  // Reads $ZUR_FONT_DIR again and forgets the fonts resolved so far; fonts
  // in use stay valid. For tests and benchmarks that compare the two roads.
  static void reload();
};

}  // namespace ks::win::gdi
