// Fonts sized in points, as the viewers' status and caption texts are
// described: lfHeight in tenths of a point, turned into a character height
// for the device (LOGPIXELSY) and created. Any thread.
#pragma once

#include "platform/gfx/gdi/Gdi.h"

namespace ks {

// A GDI font owned by its holder: deleted with it (cleared once
// DeleteObject succeeds).
class Nm_GdiObject {
 public:
  Nm_GdiObject() = default;
  explicit Nm_GdiObject(win::HGDIOBJ h) : h_(h) {}
  ~Nm_GdiObject() { reset(); }
  Nm_GdiObject(const Nm_GdiObject&) = delete;
  Nm_GdiObject& operator=(const Nm_GdiObject&) = delete;
  void reset(win::HGDIOBJ h = 0) {
    if (h_ && win::DeleteObject(h_)) h_ = 0;
    h_ = h;
  }
  win::HGDIOBJ get() const { return h_; }

 private:
  win::HGDIOBJ h_ = 0;
};

// `font.lfHeight` is tenths of a point; `dc` 0 measures on the screen.
void createPointFont(win::LOGFONTW font, win::HDC dc, Nm_GdiObject& out);

}  // namespace ks
