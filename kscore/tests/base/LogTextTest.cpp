/*
 * Checks the two helpers that bound what reaches the log: logSafe escapes and shortens a text, and
 * LogThrottle passes a set number of lines a second and tells the count of the rest in a note. The
 * tests hand the throttle its times, so none has to wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kscore/base/LogText.h"
#include "kscore/base/LogThrottle.h"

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
  // 1000 bytes with 744 cut leaves 256 shown, which is what the default limit must be for the
  // sizes to agree.
  EXPECT_EQ(logSafe(std::string(1000, 'y')).size(), kLogTextLimit + std::string("... [744 more bytes]").size());
}

TEST(LogText, AThrottleLetsSoManyLinesASecondAndCountsTheRestOnTheNextLine) {
  LogThrottle throttle(3);
  const auto t0 = std::chrono::steady_clock::now();
  std::string note;
  int passed = 0;
  // 5000 calls a microsecond apart span 5 ms, well inside one second: 3 pass and 4997 are counted.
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
