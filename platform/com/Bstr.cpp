/*
 * Builds and reads length-prefixed UTF-16 strings, each in a single malloc block.
 * SysAllocStringLen lays out the block, and the other makers go through it. The pointer handed out
 * lies just past the prefix, so reading the length and freeing both step back by kPrefix; a
 * pointer not made this way must not be passed to either.
 */
#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/text/Utf.h"

namespace ks::com {
namespace {

// The byte length sits in the four bytes before the text, as callers of the
// system this stands in for expect; malloc gives the alignment it needs.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// `s` must not be null; SysStringByteLen checks that first.
std::uint32_t storedBytes(BSTR s) {
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(s) - kPrefix, kPrefix);
  return n;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  // Keeps prefix, text and terminator together within 32 bits: the largest length is 2147483644
  // units, a block of 4294967294 bytes.
  if (len > (std::numeric_limits<std::uint32_t>::max() - kPrefix) / sizeof(OLECHAR) - 1) return nullptr;
  const std::size_t bytes = std::size_t{len} * sizeof(OLECHAR);
  char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const std::uint32_t stored = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &stored, kPrefix);
  BSTR s = reinterpret_cast<BSTR>(block + kPrefix);
  if (text)
    std::memcpy(s, text, bytes);
  else
    std::memset(s, 0, bytes);
  // The terminator is not in the stored length: "ab" stores 4 and takes 10 bytes.
  s[len] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR s) {
  if (s) std::free(reinterpret_cast<char*>(s) - kPrefix);
}

UINT SysStringByteLen(BSTR s) { return s ? storedBytes(s) : 0; }

UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }

// An empty view gives an allocated empty string, not null.
BSTR bstrFromUtf16(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

BSTR bstrFromUtf8(std::string_view text) { return bstrFromUtf16(win::utf8ToUtf16(text)); }

std::string utf8FromBstr(BSTR s) { return win::utf16ToUtf8(bstrView(s)); }

bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
  // Folds A-Z alone, whatever the locale, so accented letters must match exactly.
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace ks::com
