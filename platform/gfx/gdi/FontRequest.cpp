#include "platform/gfx/gdi/FontRequest.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/text/Utf.h"

namespace ks::win::gdi {

FontRequest fontRequestOf(const LOGFONTW& lf) {
  std::size_t n = 0;
  while (n < std::size(lf.lfFaceName) && lf.lfFaceName[n] != 0) ++n;
  FontRequest r;
  r.family = utf16ToUtf8(std::u16string_view(lf.lfFaceName, n));
  // Glyphs are rendered whole and cached, so a wild height would cost memory
  // in proportion to its square; no screen shows text taller than the cap.
  r.height = std::clamp(static_cast<int>(lf.lfHeight), -FontRequest::kMaxHeight, FontRequest::kMaxHeight);
  r.weight = lf.lfWeight == 0 ? FW_NORMAL : static_cast<int>(lf.lfWeight);
  r.underline = lf.lfUnderline != 0;
  return r;
}

std::size_t FontRequestHash::operator()(const FontRequest& r) const {
  std::size_t h = std::hash<std::string>()(r.family);
  h = h * 31 + std::hash<int>()(r.height);
  h = h * 31 + std::hash<int>()(r.weight);
  return h * 2 + (r.underline ? 1 : 0);
}

}  // namespace ks::win::gdi
