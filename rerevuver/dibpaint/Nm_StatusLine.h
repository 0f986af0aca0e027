// A viewer's status line: the resource text of "Player." followed by a
// status code ("NS:Requesting", a recorder's "VErr:" marker ...), drawn red
// over a black copy three pixels down and to the right, so that it reads on
// any picture. The one way both the matrix viewer 3 and the thread viewer
// show a status.
//
// Owned by its viewer; used on the viewer's thread.
#pragma once

#include <string>

#include "platform/gfx/gdi/Gdi.h"

namespace ks {

class Nm_StatusLine {
 public:
  // The text becomes that of the rid "Player." + `code` in the active
  // locale (the rid itself when no text is defined).
  void set(const std::string& code);
  void clear();

  bool empty() const { return text_.empty(); }
  const std::string& code() const { return code_; }
  const std::u16string& text() const { return text_; }

  // Draws the text in `font` at (27, 27) over its shadow at (30, 30); the
  // context's font is put back, nothing is drawn for an empty line.
  void paint(win::HDC dc, win::HGDIOBJ font) const;

 private:
  std::string code_;
  std::u16string text_;
};

}  // namespace ks
