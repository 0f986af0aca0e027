#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/Process.h"
#include "platform/shell/CommandLine.h"
#include "platform/text/Utf.h"

namespace ks::win {
namespace {

std::vector<std::string> split(std::u16string_view line) {
  std::vector<std::string> out;
  for (const std::u16string& a : CommandLineToArgvW(line)) out.push_back(utf16ToUtf8(a));
  return out;
}

TEST(CommandLine, SplitsByTheWindowsShellsRules) {
  const struct {
    std::u16string line;
    std::vector<std::string> args;
  } cases[] = {
      {u"prog", {"prog"}},
      {u"prog a  b\tc ", {"prog", "a", "b", "c"}},
      {u"prog \"a b\" c", {"prog", "a b", "c"}},
      {u"prog a\"b c\"d", {"prog", "ab cd"}},
      {u"prog \"\"", {"prog", ""}},
      // 2n backslashes before a quote: n backslashes, and the quote quotes.
      {uR"(prog a\\"b c")", {"prog", R"(a\b c)"}},
      {uR"(prog a\\\\"b")", {"prog", R"(a\\b)"}},
      // 2n+1: n backslashes and a literal quote.
      {uR"(prog a\"b)", {"prog", R"(a"b)"}},
      {uR"(prog a\\\"b)", {"prog", R"(a\"b)"}},
      // Backslashes before anything else stay as they are.
      {uR"(prog C:\dir\ a\\b\)", {"prog", R"(C:\dir\)", R"(a\\b\)"}},
      // A doubled quote inside quotes is one quote and ends the quoted part.
      {uR"(prog "a""b c")", {"prog", R"(a"b)", "c"}},
      {uR"(prog "a""" b)", {"prog", R"(a" b)"}},
      {uR"(prog """a")", {"prog", R"("a)"}},
      // The program's own rules: quotes delimit it, backslashes are plain.
      {uR"("C:\Program Files\x.exe" -p s)", {R"(C:\Program Files\x.exe)", "-p", "s"}},
      {uR"("a b"c d)", {"a b", "c", "d"}},
      {uR"(a\"b c)", {R"(a\"b)", "c"}},
      {uR"("open)", {"open"}},
      {u"\u6E2C\u8A66 qcfmain -d n=\u00E9", {"\xE6\xB8\xAC\xE8\xA9\xA6", "qcfmain", "-d", "n=\xC3\xA9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.line), c.args) << utf16ToUtf8(c.line);
}

TEST(CommandLine, AnEmptyLineIsTheRunningProgram) {
  EXPECT_EQ(split(u""), std::vector<std::string>{GetModuleFileName()});
}

}  // namespace
}  // namespace ks::win
