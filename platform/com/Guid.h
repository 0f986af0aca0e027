// Globally unique identifiers: the 16-byte value, its text forms ("{...}" as
// the registry writes it, lower case without braces as log lines do) and
// literals checked at compile time. Header-only apart from the text forms;
// any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks::com {

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr auto operator<=>(const GUID& a, const GUID& b) {
    if (auto c = a.Data1 <=> b.Data1; c != 0) return c;
    if (auto c = a.Data2 <=> b.Data2; c != 0) return c;
    if (auto c = a.Data3 <=> b.Data3; c != 0) return c;
    for (int i = 0; i < 8; ++i)
      if (auto c = a.Data4[i] <=> b.Data4[i]; c != 0) return c;
    return std::strong_ordering::equal;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace detail {
constexpr int hexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
}  // namespace detail

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces; nothing
// for any other text.
constexpr std::optional<GUID> parseGuid(std::string_view s) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  std::uint8_t bytes[16] = {};
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    const int hi = detail::hexDigit(s[i]), lo = detail::hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    ++i;
  }
  GUID g;
  g.Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
  g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

// A GUID written in the source; a malformed literal does not compile.
consteval GUID guid(const char* text) {
  std::string_view s(text);
  const std::optional<GUID> g = parseGuid(s);
  if (!g) throw "malformed GUID literal";
  return *g;
}

// The id of a media subtype named by a four-character code
// ("XXXXXXXX-0000-0010-8000-00aa00389b71", the code's first byte lowest).
constexpr GUID fourccGuid(char a, char b, char c, char d) {
  GUID g = guid("00000000-0000-0010-8000-00aa00389b71");
  g.Data1 = static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
  return g;
}


// Lower-case hexadecimal without braces, as log lines write GUIDs.
std::string guidText(const GUID& g);
// Upper case in braces, the form of registry key names and values.
std::string guidRegistryText(const GUID& g);

// The all-zero id (IID_NULL, GUID_NULL).
inline constexpr GUID GUID_NULL{};

}  // namespace ks::com
