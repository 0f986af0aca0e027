/*
 * Looks the text up once, when the code is set, so that painting only draws the stored string.
 */
#include "rerevuver/dibpaint/Nm_StatusLine.h"

#include "qcfloader/resources/ResManager.h"

namespace ks {

void Nm_StatusLine::set(const std::string& code) {
  code_ = code;
  text_ = resManager().wideTextByRid("Player." + code);
}

void Nm_StatusLine::clear() {
  code_.clear();
  text_.clear();
}

void Nm_StatusLine::paint(win::HDC dc, win::HGDIOBJ font) const {
  if (text_.empty()) return;
  const int length = static_cast<int>(text_.size());
  const win::HGDIOBJ previous = win::SelectObject(dc, font);
  // With an opaque background the second TextOutW would fill its box and wipe out most of the
  // shadow drawn before it.
  win::SetBkMode(dc, win::TRANSPARENT);
  win::SetTextColor(dc, win::RGB(0, 0, 0));
  win::TextOutW(dc, 30, 30, text_.c_str(), length);
  win::SetTextColor(dc, win::RGB(255, 0, 0));
  win::TextOutW(dc, 27, 27, text_.c_str(), length);
  if (previous) win::SelectObject(dc, previous);
}

}  // namespace ks
