/*
 * Cuts the program name off first by its own simple rule, then builds each later argument one
 * character or run of backslashes at a time, with only the quoted flag carried between steps.
 */
#include "platform/shell/CommandLine.h"

#include "platform/process/Process.h"
#include "platform/text/Utf.h"

namespace ks::win {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> CommandLineToArgvW(std::u16string_view line) {
  std::vector<std::u16string> args;
  if (line.empty()) {
    args.push_back(utf8ToUtf16(GetModuleFileName()));
    return args;
  }
  std::size_t i = 0;
  const std::size_t n = line.size();
  std::u16string program;
  if (line[0] == u'"') {
    for (i = 1; i < n && line[i] != u'"'; ++i) program += line[i];
    if (i < n) ++i;  // the closing quote
  } else {
    for (; i < n && !isBlank(line[i]); ++i) program += line[i];
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes, so an unclosed quote takes in the rest of the
    // line.
    while (i < n && (quoted || !isBlank(line[i]))) {
      if (line[i] == u'\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        // In a\\\"b the run is three: one backslash is kept and the odd one makes the quote
        // literal. After an even run the quote is left for the next turn, which toggles quoted.
        if (i < n && line[i] == u'"') {
          arg.append(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (line[i] == u'"') {
        ++i;
        if (quoted && i < n && line[i] == u'"') {
          arg += u'"';
          ++i;
          quoted = false;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace ks::win
