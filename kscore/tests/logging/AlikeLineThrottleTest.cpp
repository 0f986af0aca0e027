// Every line of a burst is written or counted: the count goes with the next
// line of its kind that passes, or, when the burst just ends, with its last
// line written late. However many kinds a flood brings, an appender writes
// so many lines a second, and a line about someone else than the flood's
// subject still gets through. The clock is the test's.
#include "kscore/logging/AlikeLineThrottle.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport/AlikeLines.h"

namespace ks {
namespace {

using Clock = AlikeLineThrottle::Clock;
using Event = AlikeLineThrottle::Event;
using std::chrono::milliseconds;

constexpr LineBudget kBudget{20, 300};

Event line(const std::string& message) { return Event("Kestrin.Test", log4cplus::WARN_LOG_LEVEL, message, nullptr, 0); }

// The lines a written line stands for: itself and those its note says were
// left out.
std::uint64_t accounted(const std::string& note) {
  const auto open = note.find('(');
  return 1 + (open == std::string::npos ? 0 : std::stoull(note.substr(open + 1)));
}

TEST(AlikeLineThrottle, ABurstThatEndsHasItsLastLineWrittenWithTheCountOnceItsSecondIsOver) {
  AlikeLineThrottle alike(kBudget);
  const Clock::time_point t0 = Clock::now();
  std::vector<AlikeLineThrottle::Late> late;
  std::string note;
  int passed = 0;
  for (int i = 0; i < 100; ++i)
    passed += alike.admit(line("dropping audio: " + std::to_string(i)), t0 + milliseconds(i), &note);
  EXPECT_EQ(passed, 20);

  alike.takeEnded(t0 + milliseconds(999), false, &late);
  EXPECT_TRUE(late.empty()) << "its second goes on: a line alike may still pass and tell the count";
  alike.takeEnded(t0 + std::chrono::seconds(1), false, &late);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].event.getMessage(), "dropping audio: 99");
  EXPECT_EQ(late[0].note, " (79 similar lines left out)");
  late.clear();
  alike.takeEnded(t0 + std::chrono::seconds(5), true, &late);
  EXPECT_TRUE(late.empty()) << "a count is told once";

  // A burst that goes on tells its count on its next line, as before.
  for (int i = 0; i < 30; ++i) alike.admit(line("dropping audio: 1"), t0 + std::chrono::seconds(10), &note);
  ASSERT_TRUE(alike.admit(line("dropping audio: 2"), t0 + std::chrono::seconds(11), &note));
  EXPECT_EQ(note, " (10 similar lines left out)");
  alike.takeEnded(t0 + std::chrono::seconds(20), false, &late);
  EXPECT_TRUE(late.empty());
}

// A page's refused call on one of its 300 controls, named in letters.
std::string refusedOn300Controls(int i) {
  return test::lettersFor(i % 300) + ": the control's connection is not logged in; the device command was not sent";
}

// What ten seconds of a flood left in a log swept as an appender's sweeper
// does, four times a second.
struct Swept {
  std::uint64_t logged = 0;
  std::uint64_t accounted = 0;  // written, or told of in a note
  std::uint64_t mostInASecond = 0;  // as the log goes on, not as it ends
  std::vector<std::string> written;
  std::size_t longestLate = 0;
};

// `flood(i)` is the i-th line, `perSecond` of them a second; `about(t)` is a
// line of another client's logged at `t` ms, or empty.
Swept sweepFlood(int perSecond, const std::function<std::string(int)>& flood,
                 const std::function<std::string(int)>& about = {}) {
  AlikeLineThrottle throttle(kBudget);
  const Clock::time_point t0 = Clock::now();
  Swept swept;
  std::map<std::int64_t, std::uint64_t> bySecond;
  const auto write = [&](const std::string& message, const std::string& note, Clock::time_point at) {
    swept.written.push_back(message);
    swept.accounted += accounted(note);
    ++bySecond[std::chrono::duration_cast<std::chrono::seconds>(at - t0).count()];
  };
  const auto log = [&](const std::string& message, Clock::time_point at) {
    ++swept.logged;
    if (std::string note; throttle.admit(line(message), at, &note)) write(message, note, at);
  };
  const auto sweep = [&](Clock::time_point at, bool all) {
    std::vector<AlikeLineThrottle::Late> late;
    throttle.takeEnded(at, all, &late);
    for (const auto& l : late) {
      write(l.event.getMessage(), l.note, at);
      swept.longestLate = std::max(swept.longestLate, l.event.getMessage().size());
    }
  };
  int next = 0;
  for (int ms = 0; ms < 10000; ++ms) {
    const Clock::time_point at = t0 + milliseconds(ms);
    for (const int end = (ms + 1) * perSecond / 1000; next < end; ++next) log(flood(next), at);
    if (about)
      if (const std::string other = about(ms); !other.empty()) log(other, at);
    if (ms % 250 == 0) sweep(at, false);
  }
  for (const auto& [second, lines] : bySecond) swept.mostInASecond = std::max(swept.mostInASecond, lines);
  sweep(t0 + std::chrono::seconds(10), true);
  return swept;
}

// Refused calls on 300 controls named in letters, and calls each naming a
// host of its own: whatever the number of kinds, no more than the total a
// second pass and as many are written late, with one line of other lines,
// and every line is written or counted. A line kept to be written late
// holds no more than a few KiB, however long the line.
TEST(AlikeLineThrottle, AFloodOfManyKindsWritesNoMoreThanTheTotalASecondAndCountsEveryLine) {
  const struct {
    const char* flood;
    std::function<std::string(int)> line;
  } floods[] = {
      {"300 controls", refusedOn300Controls},
      {"a host each",
       [](int i) {
         return "OpenControl(): RemoteHost " + test::lettersFor(i) + std::string(20000, 'h') +
                " is not an IPv4 address and is not resolved without :resolve:";
       }},
      {"one kind", [](int i) { return "frame " + std::to_string(i) + " dropped"; }},
  };
  for (const auto& f : floods) {
    const Swept swept = sweepFlood(5000, f.line);
    EXPECT_EQ(swept.accounted, swept.logged) << f.flood;
    EXPECT_LE(swept.mostInASecond, 2 * kBudget.total + 1) << f.flood;
    EXPECT_LE(swept.longestLate, AlikeLineThrottle::kLateLineBytes) << f.flood;
  }
}

// A page reopening its control on one recorder floods the log about that
// recorder; another client's lines about another recorder or naming its own
// process are lines of other kinds, and every one of them is written, at
// once or late, however many kinds the flood brings.
TEST(AlikeLineThrottle, LinesAboutAnotherClientAreWrittenThroughAFloodAboutOne) {
  const std::vector<std::string> others = {
      "C: cannot reach the recorder at 127.0.0.2:2: connection refused; the connection keeps trying",
      "Tavrel of client 4243 (tavrel-cli) events: the page or its sinks fell behind; 3 events dropped",
      "C: the recorder at 127.0.0.2:2 denied the connection, reason 7",
  };
  const struct {
    const char* flood;
    int perSecond;
    std::function<std::string(int)> line;
  } floods[] = {
      {"one control reopened", 220,
       [](int i) {
         static const char* const lines[] = {
             "C: cannot reach the recorder at 127.0.0.1:1: connection refused; the connection keeps trying",
             "Tavrel of client 4242 (tavrel-cli) events: the page or its sinks fell behind; 3 events dropped",
             "C: the recorder at 127.0.0.1:1 denied the connection, reason 7"};
         return std::string(lines[i % 3]);
       }},
      {"300 controls", 5000, refusedOn300Controls},
      {"a host each", 5000,
       [](int i) { return "OpenControl(): RemoteHost " + test::lettersFor(i) + " is not an IPv4 address"; }},
  };
  for (const auto& f : floods) {
    const Swept swept = sweepFlood(f.perSecond, f.line, [&](int ms) {
      return ms % 3000 == 1500 ? others[ms / 3000] : std::string();
    });
    for (const std::string& other : others)
      EXPECT_NE(std::find(swept.written.begin(), swept.written.end(), other), swept.written.end())
          << f.flood << ": " << other;
    EXPECT_EQ(swept.accounted, swept.logged) << f.flood;
  }
}

// Lines alike but for their numbers, an object's address in hex among
// them, are one kind; lines that differ in a word, or in whom they are
// about (a peer's address, a client's process, a name with digits), are
// not.
TEST(AlikeLineThrottle, LinesDifferingOnlyInNumbersAreOneKindButNotLinesAboutSomeoneElse) {
  const struct {
    const char* first;
    const char* second;
    bool alike;
  } cases[] = {
      {"dropping audio: 600", "dropping audio: 71234", true},
      {"0x6120000013c0 invokeCallback: S_OK", "0x60b0000dfc40 invokeCallback: S_OK", true},
      {"a body of [12 bytes: 1b5b324a0a] in 12ms", "a body of [9 bytes: 0000000167] in 3ms", true},
      {"version 1.2.3.4.5 loaded", "version 1.2.3.4.6 loaded", true},
      {"client 4 at 0X7FfE01 refused", "client 4 at 0x9 refused", true},
      {"the page function onEvent failed", "the page function onError failed", false},
      {"0xcafe left", "0xcafe right", false},
      {"C: cannot reach the recorder at 127.0.0.1:1: refused", "C: cannot reach the recorder at 127.0.0.2:2: refused",
       false},
      {"C: cannot reach the recorder at 127.0.0.1:1: refused", "C: cannot reach the recorder at 127.0.0.1:2: refused",
       false},
      {"com: dropped the client 4242 (tavrel-cli)", "com: dropped the client 4243 (tavrel-cli)", false},
      {"control cam12 refused", "control cam13 refused", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlikeLineThrottle::kindOf(c.first) == AlikeLineThrottle::kindOf(c.second), c.alike)
        << c.first << " / " << c.second;
  }
  EXPECT_LE(AlikeLineThrottle::kindOf(std::string(1 << 20, 'h')).size(), 160u) << "a key stays small";
  // Families: lines of one shape, whatever their names.
  const auto family = [](const std::string& line) {
    return AlikeLineThrottle::familyOf(AlikeLineThrottle::kindOf(line));
  };
  EXPECT_EQ(family("OpenControl(): RemoteHost cam.example is not an IPv4 address"),
            family("OpenControl(): RemoteHost nvr7.site is not an IPv4 address"));
  EXPECT_NE(family("OpenControl(): RemoteHost cam.example is not an IPv4 address"),
            family("C: cannot reach the recorder at 127.0.0.2:2: connection refused"));
  EXPECT_NE(family("abc"), AlikeLineThrottle::kindOf("_")) << "no family is a kind";
}

}  // namespace
}  // namespace ks
