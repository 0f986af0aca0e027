// The text form of language files: how one text is escaped so that it fits on
// one line, how an imported text is decoded, and how file input is cut into
// lines. Plain functions and a small per-import object; no shared state.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ks::langfile {

// The three bytes a language file starts with.
inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

// "#" becomes "##", every byte below 0x20 "#" and two lower-case hex digits;
// everything else, multi-byte UTF-8 included, is copied.
void appendEscaped(std::string& out, std::string_view text);

// The inverse of appendEscaped: "##" and "#" followed by a byte's two hex
// digits as appendEscaped writes them (00 to 1f) are decoded. Any other "#"
// stays as it is, so a hand-written "#5" or "C#" survives.
std::string decode(std::string_view text);

// Cuts input into lines at every CR and every LF (so CR LF, LF and CR all end
// a line) and hands each non-empty line, its leading byte-order mark removed,
// to the callback with its number: the count of LFs before it.
class LineSplitter {
 public:
  using LineFn = std::function<void(const std::string& line, int lineNumber)>;
  explicit LineSplitter(LineFn fn) : fn_(std::move(fn)) {}

  // With `final` the last line is taken even without a line end.
  void feed(const char* data, std::size_t length, bool final);

 private:
  void emit();

  LineFn fn_;
  std::string line_;
  int lineNumber_ = 0;
};

}  // namespace ks::langfile
