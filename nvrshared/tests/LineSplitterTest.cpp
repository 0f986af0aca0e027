// Lines come out whole however the input is split, the last one also
// without its '\n', and each byte is searched once: a line that arrives in
// many pieces costs its length, not its length times the pieces.
#include "nvrshared/LineSplitter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ks {
namespace {

// The lines of `input` read `piece` bytes at a time, then what is left.
std::vector<std::string> splitInPieces(LineSplitter& lines, const std::string& input, std::size_t piece) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    lines.append(std::string_view(input).substr(at, piece));
    while (std::optional<std::string> line = lines.next()) out.push_back(*line);
  }
  out.push_back("rest: " + lines.rest());
  return out;
}

TEST(LineSplitter, GivesTheSameLinesWhereverTheInputIsSplit) {
  const std::string longLine(10000, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // the last is what rest() gave
  };
  const Case cases[] = {
      {"nothing", "", {"rest: "}},
      {"one line", "{\"a\":1}\n", {"{\"a\":1}", "rest: "}},
      {"no newline at the end", "one\ntwo", {"one", "rest: two"}},
      {"empty lines and CR LF kept for the caller", "\n\r\n\nx\r\n", {"", "\r", "", "x\r", "rest: "}},
      {"a long line between short ones", "a\n" + longLine + "\nb\n", {"a", longLine, "b", "rest: "}},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096},
                                    c.input.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      LineSplitter lines;
      EXPECT_EQ(splitInPieces(lines, c.input, piece), c.lines);
      // It starts afresh after rest().
      EXPECT_EQ(splitInPieces(lines, "again\n", piece), (std::vector<std::string>{"again", "rest: "}));
    }
  }
}

TEST(LineSplitter, SearchesEachByteOnceHoweverALineIsSplit) {
  // Standard input read 4 KiB at a time: one line of 4 MiB, and many short
  // lines after it, some of them split across reads.
  std::string input(std::size_t{4} << 20, 'x');
  input += '\n';
  for (int i = 0; i < 10000; ++i) input += "{\"call\":" + std::to_string(i) + "}\n";
  input += "last";
  LineSplitter lines;
  const std::vector<std::string> out = splitInPieces(lines, input, 4096);
  ASSERT_EQ(out.size(), 10002u);
  EXPECT_EQ(out.front().size(), std::size_t{4} << 20);
  EXPECT_EQ(out[10000], "{\"call\":9999}");
  EXPECT_EQ(out.back(), "rest: last");
  EXPECT_EQ(lines.searched(), input.size());
}

}  // namespace
}  // namespace ks
