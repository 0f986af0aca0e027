// UTF-8 <-> UTF-16 conversion for the places that speak wide text (COM
// strings, registry strings, the converter of the core framework). Wide text
// is `std::u16string`; `wchar_t` is 32-bit here and never used for it.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace ks::win {

constexpr char16_t kReplacementChar = 0xFFFD;

// Both directions stop at the first zero unit or byte, as the C-string
// interfaces they replace do. They never fail: malformed sequences and lone
// surrogates each become U+FFFD, one per maximal ill-formed subpart.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
// The characters of `text` as a reader counts them, whatever its zero
// units: a surrogate pair is one, and so is a surrogate alone.
std::size_t codePointCount(std::u16string_view text);

}  // namespace ks::win
