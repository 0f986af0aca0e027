/*
 * Adds up the advances a font reports into one text width, and turns UTF-16 text into the UTF-32
 * characters that fonts take.
 */
#include "platform/gfx/gdi/TextFont.h"

#include <algorithm>
#include <climits>

namespace ks::win::gdi {

int TextFont::width(std::u32string_view text) const {
  std::vector<int> each;
  each.reserve(text.size());
  advances(text, each);
  long long sum = 0;
  for (int a : each) sum += a;
  return static_cast<int>(std::min<long long>(sum, INT_MAX));
}

std::u32string charactersOf(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; an unpaired surrogate goes to
      // the other branch unchanged.
      out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace ks::win::gdi
