// Every line alike of a burst is written or counted: the count goes with
// the next line of its kind that passes, or, when the burst just ends, with
// its last line written late; and counts are kept when the table of kinds
// starts afresh. The clock is the test's.
#include "kscore/base/AlikeLineThrottle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks {
namespace {

using Clock = AlikeLineThrottle::Clock;
using Event = AlikeLineThrottle::Event;

Event line(const std::string& message) { return Event("Kestrin.Test", log4cplus::WARN_LOG_LEVEL, message, nullptr, 0); }

// The lines a burst's count stands for: what the note says, and the line
// that carries it.
std::uint64_t accounted(const std::string& note) {
  const auto open = note.find('(');
  return open == std::string::npos ? 0 : std::stoull(note.substr(open + 1));
}

TEST(AlikeLineThrottle, ABurstThatEndsHasItsLastLineWrittenWithTheCountOnceItsSecondIsOver) {
  AlikeLineThrottle alike(20);
  const Clock::time_point t0 = Clock::now();
  std::vector<AlikeLineThrottle::Late> late;
  std::string note;
  int passed = 0;
  for (int i = 0; i < 100; ++i)
    passed += alike.admit(line("dropping audio: " + std::to_string(i)), t0 + std::chrono::milliseconds(i), &note, &late);
  EXPECT_EQ(passed, 20);
  EXPECT_TRUE(late.empty());

  alike.takeEnded(t0 + std::chrono::milliseconds(999), false, &late);
  EXPECT_TRUE(late.empty()) << "its second goes on: a line alike may still pass and tell the count";
  alike.takeEnded(t0 + std::chrono::seconds(1), false, &late);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].event.getMessage(), "dropping audio: 99");
  EXPECT_EQ(late[0].note, " (79 similar lines left out)");
  late.clear();
  alike.takeEnded(t0 + std::chrono::seconds(5), true, &late);
  EXPECT_TRUE(late.empty()) << "a count is told once";

  // A burst that goes on tells its count on its next line, as before.
  for (int i = 0; i < 30; ++i) alike.admit(line("dropping audio: 1"), t0 + std::chrono::seconds(10), &note, &late);
  ASSERT_TRUE(alike.admit(line("dropping audio: 2"), t0 + std::chrono::seconds(11), &note, &late));
  EXPECT_EQ(note, " (10 similar lines left out)");
  alike.takeEnded(t0 + std::chrono::seconds(20), false, &late);
  EXPECT_TRUE(late.empty());
}

TEST(AlikeLineThrottle, CountsAreKeptWhenTheTableOfKindsStartsAfresh) {
  AlikeLineThrottle alike(2);
  const Clock::time_point t0 = Clock::now();
  std::vector<AlikeLineThrottle::Late> late;
  std::uint64_t written = 0, total = 0;
  // Bursts of more kinds than the table follows, all in one second.
  for (std::size_t k = 0; k < AlikeLineThrottle::kKindsFollowed + 50; ++k) {
    std::string kind;
    for (std::size_t n = k; n > 0 || kind.empty(); n /= 26) kind += static_cast<char>('a' + n % 26);
    for (int i = 0; i < 5; ++i, ++total) {
      std::string note;
      if (alike.admit(line("frame of " + kind + " dropped"), t0, &note, &late)) written += 1 + accounted(note);
    }
  }
  alike.takeEnded(t0, true, &late);
  for (const auto& l : late) written += 1 + accounted(l.note);
  EXPECT_EQ(written, total);
}

// Lines alike but for their numbers, an object's address in hex among
// them, are one kind; lines that differ in a word are not.
TEST(AlikeLineThrottle, LinesDifferingOnlyInNumbersDecimalOrHexAreOneKind) {
  const struct {
    const char* first;
    const char* second;
    bool alike;
  } cases[] = {
      {"dropping audio: 600", "dropping audio: 71234", true},
      {"0x6120000013c0 invokeCallback: S_OK", "0x60b0000dfc40 invokeCallback: S_OK", true},
      {"client 32265 at 0X7FfE01 refused", "client 4 at 0x9 refused", true},
      {"the page function onEvent failed", "the page function onError failed", false},
      {"0xcafe left", "0xcafe right", false},
  };
  for (const auto& c : cases) {
    AlikeLineThrottle alike(1);
    const Clock::time_point t0 = Clock::now();
    std::vector<AlikeLineThrottle::Late> late;
    std::string note;
    ASSERT_TRUE(alike.admit(line(c.first), t0, &note, &late)) << c.first;
    EXPECT_EQ(alike.admit(line(c.second), t0, &note, &late), !c.alike) << c.first << " / " << c.second;
  }
}

}  // namespace
}  // namespace ks
