#include "kscore/logging/LogText.h"

#include <algorithm>

namespace ks {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool plain(unsigned char u, bool backslash) { return u >= 0x20 && u != 0x7F && (u != '\\' || !backslash); }

// What one byte takes once escaped.
std::size_t escapedWidth(unsigned char u, bool backslash) {
  if (plain(u, backslash)) return 1;
  return u == '\n' || u == '\r' || u == '\t' || u == '\\' ? 2 : 4;
}

// Control characters as "\n", "\x1b"; the backslash too when `backslash`.
// Runs of plain bytes are copied whole: every line of every log comes here.
void appendEscaped(std::string& out, std::string_view text, bool backslash) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (plain(u, backslash)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (u) {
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
  out.append(text.data() + run, text.size() - run);
}

bool continuesCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What a cut line keeps of its end: the close of its sentence, a count of
// lines left out, what a pattern puts after the message.
constexpr std::size_t kCutTail = 1024;
// The longest "... [N bytes cut] ...", N of twenty digits.
constexpr std::size_t kCutMarkRoom = 48;

// `text`, escaped when `escape`, in at most `limit` bytes: its start and its
// end, the bytes between counted. Cuts fall between characters of UTF-8, so
// that what is kept stays readable text.
std::string cutMiddle(std::string_view text, std::size_t limit, bool escape) {
  const std::size_t tailRoom = std::min(kCutTail, limit / 4);
  const std::size_t headRoom = limit > tailRoom + kCutMarkRoom ? limit - tailRoom - kCutMarkRoom : 0;
  const auto width = [escape](char c) { return escape ? escapedWidth(static_cast<unsigned char>(c), false) : 1; };
  std::size_t head = 0;
  for (std::size_t taken = 0; head < text.size() && taken + width(text[head]) <= headRoom; ++head)
    taken += width(text[head]);
  while (head > 0 && head < text.size() && continuesCharacter(text[head])) --head;
  std::size_t tail = text.size();
  for (std::size_t taken = 0; tail > head && taken + width(text[tail - 1]) <= tailRoom; --tail)
    taken += width(text[tail - 1]);
  while (tail < text.size() && continuesCharacter(text[tail])) ++tail;

  std::string out;
  out.reserve(limit);
  const auto append = [&](std::string_view part) {
    if (escape)
      appendEscaped(out, part, false);
    else
      out.append(part);
  };
  append(text.substr(0, head));
  out += "... [" + std::to_string(tail - head) + " bytes cut] ...";
  append(text.substr(tail));
  return out;
}

// What a cut at `limit` keeps of `text`: no part of a character.
std::string_view headOf(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && continuesCharacter(text[end])) --end;
  return text.substr(0, end);
}

void appendCutCount(std::string& out, std::string_view text, std::string_view shown) {
  if (shown.size() < text.size()) out += "... [" + std::to_string(text.size() - shown.size()) + " more bytes]";
}

}  // namespace

std::string logSafe(std::string_view text, std::size_t limit) {
  const std::string_view shown = headOf(text, limit);
  std::string out;
  out.reserve(shown.size() + 24);
  appendEscaped(out, shown, true);
  appendCutCount(out, text, shown);
  return out;
}

std::string cutText(std::string_view text, std::size_t limit) {
  const std::string_view shown = headOf(text, limit);
  std::string out(shown);
  appendCutCount(out, text, shown);
  return out;
}

std::string consoleSafe(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  appendEscaped(out, line, false);
  return out;
}

std::size_t printableWidth(std::string_view line) {
  std::size_t width = 0;
  for (const char c : line) width += escapedWidth(static_cast<unsigned char>(c), false);
  return width;
}

std::string printableLine(std::string_view formatted, std::size_t limit) {
  const bool newline = !formatted.empty() && formatted.back() == '\n';
  if (newline) formatted.remove_suffix(1);
  const std::size_t room = limit - (newline ? 1 : 0);
  std::string out;
  if (formatted.size() <= room) {
    out.reserve(formatted.size() + 8);
    appendEscaped(out, formatted, false);
  }
  // A line of control characters grows fourfold as it is escaped.
  if (formatted.size() > room || out.size() > room) out = cutMiddle(formatted, room, true);
  if (newline) out.push_back('\n');
  return out;
}

bool printableAsIs(std::string_view formatted, std::size_t limit) {
  if (formatted.size() > limit) return false;
  if (!formatted.empty() && formatted.back() == '\n') formatted.remove_suffix(1);
  for (const char c : formatted)
    if (!plain(static_cast<unsigned char>(c), false)) return false;
  return true;
}

std::string shortened(std::string_view text, std::size_t limit) {
  return text.size() <= limit ? std::string(text) : cutMiddle(text, limit, false);
}

std::string logBinary(const void* data, std::size_t length, std::size_t prefix) {
  const auto* bytes = static_cast<const unsigned char*>(data);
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
