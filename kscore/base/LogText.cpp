/*
 * Turns text and raw bytes into printable log or console output. The text functions share one
 * escaper and differ in whether they double the backslash, cut the length or keep a final newline;
 * the binary one prints hex digits.
 */
#include "kscore/base/LogText.h"

namespace ks {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Control characters as "\n", "\x1b"; the backslash too when `backslash`.
void appendEscaped(std::string& out, std::string_view text, bool backslash) {
  for (const char c : text) {
    // Where plain char is signed, bytes from 0x80 up would compare below 0x20; as unsigned they
    // pass unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F && (c != '\\' || !backslash)) {
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        out += "\\x";
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 0xF]);
    }
  }
}

}  // namespace

std::string logSafe(std::string_view text, std::size_t limit) {
  // Cut before escaping, so the limit counts input bytes and the result can be longer: 300 bytes
  // with a limit of 256 end in "... [44 more bytes]".
  const std::string_view shown = text.substr(0, limit);
  std::string out;
  out.reserve(shown.size() + 24);
  appendEscaped(out, shown, true);
  if (shown.size() < text.size()) out += "... [" + std::to_string(text.size() - shown.size()) + " more bytes]";
  return out;
}

std::string consoleSafe(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  appendEscaped(out, line, false);
  return out;
}

std::string printableLine(std::string_view formatted) {
  const bool newline = !formatted.empty() && formatted.back() == '\n';
  // Set aside so that the line's own end survives while newlines inside it are escaped.
  if (newline) formatted.remove_suffix(1);
  std::string out;
  out.reserve(formatted.size() + 8);
  appendEscaped(out, formatted, false);
  if (newline) out.push_back('\n');
  return out;
}

std::string logBinary(const void* data, std::size_t length, std::size_t prefix) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Five bytes starting 01 02 with prefix 2 give "[5 bytes: 0102...]"; length 0 gives "[0 bytes]"
  // without reading data.
  const std::size_t shown = length < prefix ? length : prefix;
  std::string out = "[" + std::to_string(length) + (length == 1 ? " byte" : " bytes");
  if (shown > 0) out += ": ";
  for (std::size_t i = 0; i < shown; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  if (shown < length) out += "...";
  out += "]";
  return out;
}

}  // namespace ks
