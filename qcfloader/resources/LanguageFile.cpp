/*
 * Escapes texts so that each fits on one line, decodes them again, and cuts a byte stream into
 * such lines. Encoding copies runs that need no escape whole, and decoding jumps from one "#" to
 * the next. The splitter keeps an unfinished line between calls to feed, so input may be cut at
 * any byte; the last call must set final to release what is left.
 */
#include "qcfloader/resources/LanguageFile.h"

#include <cstring>

namespace ks::langfile {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool needsEscape(unsigned char c) { return c < 0x20 || c == '#'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !needsEscape(static_cast<unsigned char>(*p))) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    out.push_back('#');
    if (c == '#') {
      out.push_back('#');
    } else {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t hash = text.find('#', at);
    if (hash == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, hash - at));
    at = hash + 1;
    if (at < text.size() && text[at] == '#') {
      out.push_back('#');
      ++at;
      continue;
    }
    // Only what export writes: a control byte, so its high digit is 0 or 1.
    if (at + 1 < text.size() && (text[at] == '0' || text[at] == '1') && hexValue(text[at + 1]) >= 0) {
      // The two digits are the halves of one byte: "#0a" gives 0 << 4 | 10, a line feed.
      out.push_back(static_cast<char>((hexValue(text[at]) << 4) | hexValue(text[at + 1])));
      at += 2;
      continue;
    }
    out.push_back('#');
  }
  return out;
}

void LineSplitter::feed(const char* data, std::size_t length, bool final) {
  const char* p = data;
  const char* end = data + length;
  while (p < end) {
    const char* stop = p;
    while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
    line_.append(p, static_cast<std::size_t>(stop - p));
    if (stop == end) break;
    // The line goes out before its LF is counted, so numbering starts at 0. CR LF emits twice, the
    // second time with an empty line, which emit drops.
    emit();
    if (*stop == '\n') ++lineNumber_;
    p = stop + 1;
  }
  if (final) emit();
}

void LineSplitter::emit() {
  if (line_.compare(0, kBom.size(), kBom) == 0) line_.erase(0, kBom.size());
  if (!line_.empty()) fn_(line_, lineNumber_);
  line_.clear();
}

}  // namespace ks::langfile
