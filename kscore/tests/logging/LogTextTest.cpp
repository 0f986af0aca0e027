/*
 * Pins the exact text that the log helpers make of peer bytes, console lines, overlong lines and
 * binary bodies, and how a throttle thins repeated lines. The text tests are tables of input and
 * expected output, so a changed marker or escape shows as a string difference. The throttle test
 * passes its own time points, so it needs no sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kscore/logging/LogText.h"
#include "kscore/logging/LogThrottle.h"

namespace ks {
namespace {

TEST(LogText, PeerTextIsEscapedAndCutWithACountOfWhatWasCut) {
  const struct {
    std::string text;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"plain", 10, "plain"},
      {"a\nERROR forged\r\t\x1b[2J\x7f\\", 100, "a\\nERROR forged\\r\\t\\x1b[2J\\x7f\\\\"},
      {std::string(1 << 20, 'x'), 8, "xxxxxxxx... [1048568 more bytes]"},
      // Cut before escaping: what is counted is the peer's bytes.
      {"\n\n\n\n", 2, "\\n\\n... [2 more bytes]"},
      {"exactly", 7, "exactly"},
  };
  for (const auto& c : cases) EXPECT_EQ(logSafe(c.text, c.limit), c.shown);
  // Only the size is compared: 744 of 1000 bytes left out means a default limit of 256, to which
  // the marker adds 20 characters.
  EXPECT_EQ(logSafe(std::string(1000, 'y')).size(), kLogTextLimit + std::string("... [744 more bytes]").size());
}

TEST(LogText, AConsoleLineKeepsItsBackslashesAndEscapesItsControlCharacters) {
  // Backslashes stay single here, unlike in logSafe, so a typed backslash and n looks the same as
  // an escaped newline.
  EXPECT_EQ(consoleSafe("C:\\src a\\nb\x1b[2J\ntail"), "C:\\src a\\nb\\x1b[2J\\ntail");
}

// Past its limit a line keeps its start and its end, escaped, and counts the
// bytes between; the limit holds however much escaping grows the line, and
// no character of UTF-8 is split.
TEST(LogText, ALinePastItsLimitKeepsItsStartAndItsEndAndCountsTheRest) {
  const auto times = [](int n, const std::string& part) {
    std::string text;
    for (int i = 0; i < n; ++i) text += part;
    return text;
  };
  const struct {
    std::string formatted;
    std::string written;
  } cases[] = {
      {"a\tb\x1b\n", "a\\tb\\x1b\n"},
      {std::string(199, 'x') + "\n", std::string(199, 'x') + "\n"},
      {std::string(200, 'x') + "\n", std::string(102, 'x') + "... [49 bytes cut] ..." + std::string(49, 'x') + "\n"},
      {std::string(100, '\x01') + "\n", times(25, "\\x01") + "... [63 bytes cut] ..." + times(12, "\\x01") + "\n"},
      {"a" + times(150, "\xC3\xA9") + "\n",
       "a" + times(50, "\xC3\xA9") + "... [152 bytes cut] ..." + times(24, "\xC3\xA9") + "\n"},
  };
  // For 200 x's and a newline, 102 + 49 cut + 49 make up the 200; with the 22-byte marker and the
  // newline the line has 174 bytes. Of the control characters only 25 start the line: at four
  // escaped bytes each they take 100, and a 26th would pass 102.
  for (const auto& c : cases) {
    const std::string written = printableLine(c.formatted, 200);
    EXPECT_EQ(written, c.written);
    EXPECT_LE(written.size(), 200u);
  }
  EXPECT_EQ(shortened(std::string(300, 'x'), 200),
            std::string(102, 'x') + "... [148 bytes cut] ..." + std::string(50, 'x'));
  EXPECT_EQ(shortened("short", 200), "short");
}

TEST(LogText, ABinaryBodyShowsAsItsSizeAndAShortHexPrefix) {
  const struct {
    std::string bytes;
    std::size_t prefix;
    std::string shown;
  } cases[] = {
      {"", 16, "[0 bytes]"},
      {"\x01", 16, "[1 byte: 01]"},
      {std::string("\x00\x00\x00\x01\x67\x42\xc0\x1e", 8), 4, "[8 bytes: 00000001...]"},
      {"\x1b[2J\n", 16, "[5 bytes: 1b5b324a0a]"},
  };
  // The prefix counts bytes, not hex digits: 4 of 8 bytes show as 00000001, and the dots appear
  // when bytes are left out.
  for (const auto& c : cases) EXPECT_EQ(logBinary(c.bytes.data(), c.bytes.size(), c.prefix), c.shown);
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += "78";
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(logBinary(big.data(), big.size()), "[1048576 bytes: " + hex + "...]");
}

TEST(LogText, AThrottleLetsSoManyLinesASecondAndCountsTheRestOnTheNextLine) {
  LogThrottle throttle(3);
  const auto t0 = std::chrono::steady_clock::now();
  std::string note;
  int passed = 0;
  // All 5000 calls fall within 5 ms, so 3 pass and 4997 are counted; the next line admitted, a
  // full second after the first, carries that count.
  for (int i = 0; i < 5000; ++i) passed += throttle.admit(&note, t0 + std::chrono::microseconds(i)) ? 1 : 0;
  EXPECT_EQ(passed, 3);
  EXPECT_EQ(note, "");
  ASSERT_TRUE(throttle.admit(&note, t0 + std::chrono::milliseconds(1000)));
  EXPECT_EQ(note, " (4997 similar lines left out)");
  ASSERT_TRUE(throttle.admit(&note, t0 + std::chrono::milliseconds(1001)));
  EXPECT_EQ(note, "") << "the count is told once";
}

}  // namespace
}  // namespace ks
