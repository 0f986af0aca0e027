// Every line of a burst is written or counted: the count goes with the next
// line of its kind that passes, or, when the burst just ends, with its last
// line written late. However many kinds a flood brings, and however long
// its lines, an appender writes so many lines and bytes a second, late
// lines among them; a line about someone else than the flood's subject
// still gets through, and another source's warnings are written at once.
// The clock is the test's.
#include "kscore/logging/AlikeLineThrottle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kscore/logging/LogText.h"
#include "platform/base/LogSource.h"
#include "testsupport/AlikeLines.h"

namespace ks {
namespace {

using Clock = AlikeLineThrottle::Clock;
using Event = AlikeLineThrottle::Event;
using std::chrono::milliseconds;

constexpr LineBudget kBudget{20, 300, 192 * 1024};
// What one source may spend.
constexpr std::uint32_t kShareLines = kBudget.total / AlikeLineThrottle::kSourceShare;
constexpr std::uint32_t kShareBytes = kBudget.bytes / AlikeLineThrottle::kSourceShare;

Event line(const std::string& message, log4cplus::LogLevel level = log4cplus::WARN_LOG_LEVEL) {
  return Event("Kestrin.Test", level, message, nullptr, 0);
}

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

// What `seconds` of a flood left in a log swept as an appender's sweeper
// does, four times a second.
struct Swept {
  std::uint64_t logged = 0;
  std::uint64_t accounted = 0;  // written, or told of in a note
  // As the log goes on, not as it ends: lines, and bytes as a layout
  // without a pattern writes them, escapes and all.
  std::uint64_t mostInASecond = 0;
  std::uint64_t mostBytesInASecond = 0;
  std::vector<std::string> written;
  std::size_t longestLate = 0;
};

// `flood(i)` is the i-th line, `perSecond` of them a second, from
// `floodSource`; `about(t)` is a line of another client's logged at `t` ms,
// or empty.
Swept sweepFlood(int seconds, int perSecond, const std::function<std::string(int)>& flood,
                 const std::function<std::string(int)>& about = {}, const std::string& floodSource = {}) {
  AlikeLineThrottle throttle(kBudget);
  const Clock::time_point t0 = Clock::now();
  Swept swept;
  std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>> bySecond;
  const auto write = [&](const std::string& message, const std::string& note, Clock::time_point at) {
    swept.written.push_back(message);
    swept.accounted += accounted(note);
    auto& [lines, bytes] = bySecond[std::chrono::duration_cast<std::chrono::seconds>(at - t0).count()];
    ++lines;
    bytes += printableWidth(message) + note.size() + 1;
  };
  const auto log = [&](const std::string& message, const std::string& source, Clock::time_point at) {
    ++swept.logged;
    const win::LogSource scope(source);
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
  for (int ms = 0; ms < seconds * 1000; ++ms) {
    const Clock::time_point at = t0 + milliseconds(ms);
    for (const int end = (ms + 1) * perSecond / 1000; next < end; ++next) log(flood(next), floodSource, at);
    if (about)
      if (const std::string other = about(ms); !other.empty()) log(other, {}, at);
    if (ms % 250 == 0) sweep(at, false);
  }
  for (const auto& [second, written] : bySecond) {
    swept.mostInASecond = std::max(swept.mostInASecond, written.first);
    swept.mostBytesInASecond = std::max(swept.mostBytesInASecond, written.second);
  }
  sweep(t0 + std::chrono::seconds(seconds), true);
  return swept;
}

// Refused calls on 300 controls named in letters, and calls each naming a
// long host of its own: whatever the number of kinds and the length of the
// lines, no more than the total of lines and bytes a second are written,
// late lines and the one line of other lines among them, and every line is
// written or counted; a client's flood, no more than its share. A line kept
// to be written late holds no more than a few KiB, however long the line.
TEST(AlikeLineThrottle, AFloodOfManyKindsWritesNoMoreThanTheTotalASecondAndCountsEveryLine) {
  // Long enough that a second's lines would be many times its bytes.
  const std::string host(4000, 'h');
  // Lines of a new kind each come faster than the kinds followed can hold
  // them, a second's worth at a time, and far past the total of lines; no
  // faster, for each costs a sanitized build its bytes again and again.
  constexpr int kNewKindsPerSecond = static_cast<int>(AlikeLineThrottle::kKindsFollowed) * 3 / 2;
  const struct {
    const char* flood;
    int perSecond;
    std::function<std::string(int)> line;
  } floods[] = {
      {"300 controls", 5000, refusedOn300Controls},
      {"a long host each", kNewKindsPerSecond,
       [&](int i) {
         return "OpenControl(): RemoteHost " + test::lettersFor(i) + host +
                " is not an IPv4 address and is not resolved without :resolve:";
       }},
      {"one kind", 5000, [](int i) { return "frame " + std::to_string(i) + " dropped"; }},
      // A peer's text that a record's log form shows unescaped: four bytes
      // written for each of its bytes.
      {"control characters", kNewKindsPerSecond,
       [](int i) { return "<Recorder Address='" + test::lettersFor(i) + std::string(4000, '\x1b') + "'/>"; }},
  };
  const std::uint64_t longest = 4 * host.size() + 200;
  for (const auto& f : floods) {
    for (const std::string source : {"", "client 4242 (tavrel-cli)"}) {
      // The first second spends the budget and fills the kinds followed;
      // the flood goes on past it with the lines told late.
      const Swept swept = sweepFlood(4, f.perSecond, f.line, {}, source);
      const std::uint64_t lines = source.empty() ? kBudget.total : kShareLines;
      const std::uint64_t bytes = source.empty() ? kBudget.bytes : kShareBytes;
      EXPECT_EQ(swept.accounted, swept.logged) << f.flood << " " << source;
      // The line of other lines besides the budget.
      EXPECT_LE(swept.mostInASecond, lines + 1) << f.flood << " " << source;
      // The line that spends the last bytes may go past them, and so may
      // the line of other lines.
      EXPECT_LE(swept.mostBytesInASecond, bytes + 2 * longest) << f.flood << " " << source;
      EXPECT_LE(swept.longestLate, AlikeLineThrottle::kLateLineBytes) << f.flood << " " << source;
    }
  }
}

// A client's flood of ever new kinds (controls of ever new names, hosts of
// ever new shapes, one kind) spends only its share: another client's
// warnings are written as they come, not late nor counted, and so are its
// other lines, the flood leaving room in the budget.
TEST(AlikeLineThrottle, AnotherSourcesLinesAreWrittenAtOnceThroughAFloodOfEverNewKinds) {
  const std::vector<std::pair<std::string, log4cplus::LogLevel>> others = {
      {"VC: cannot reach the recorder at 127.0.0.2:2: connection refused; the connection keeps trying",
       log4cplus::WARN_LOG_LEVEL},
      {"RC: the recorder at 127.0.0.1:3557 refused user 'u': see the UserName and Password of the Recorder record",
       log4cplus::WARN_LOG_LEVEL},
      {"<Recorder Address='127.0.0.2' Port='2' UserName='u' Password='***'/>(68)", log4cplus::INFO_LOG_LEVEL},
  };
  const struct {
    const char* flood;
    std::function<std::string(int)> line;
  } floods[] = {
      {"ever new names",
       [](int i) {
         return test::lettersFor(i) + ": cannot reach the recorder at 127.0.0.1:1: connection refused; the "
                                      "connection keeps trying";
       }},
      {"hosts of ever new shapes",
       [](int i) {
         std::string host = "h";
         for (int bits = i + 1; bits > 0; bits >>= 1) host += bits & 1 ? ".h" : "-h";
         return "OpenControl(): RemoteHost " + host + " is not an IPv4 address and is not resolved without :resolve:";
       }},
      {"one kind", [](int i) { return "frame " + std::to_string(i) + " dropped"; }},
  };
  for (const auto& f : floods) {
    AlikeLineThrottle throttle(kBudget);
    const Clock::time_point t0 = Clock::now();
    std::vector<std::string> atOnce;
    std::uint64_t flooded = 0;
    for (int ms = 0; ms < 3000; ++ms) {
      const Clock::time_point at = t0 + milliseconds(ms);
      std::string note;
      {
        const win::LogSource flooder("client 4242 (tavrel-cli)");
        for (int i = ms * 5; i < (ms + 1) * 5; ++i) flooded += throttle.admit(line(f.line(i)), at, &note) ? 1 : 0;
      }
      if (ms % 1000 != 500) continue;
      const win::LogSource other("client 4243 (tavrel-cli)");
      for (const auto& [message, level] : others)
        if (throttle.admit(line(message, level), at, &note)) atOnce.push_back(message);
    }
    for (const auto& [message, level] : others)
      EXPECT_EQ(std::count(atOnce.begin(), atOnce.end(), message), 3) << f.flood << ": " << message;
    EXPECT_LE(flooded, 3u * kShareLines) << f.flood;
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
    const Swept swept = sweepFlood(10, f.perSecond, f.line, [&](int ms) {
      return ms % 3000 == 1500 ? others[ms / 3000] : std::string();
    });
    for (const std::string& other : others)
      EXPECT_NE(std::find(swept.written.begin(), swept.written.end(), other), swept.written.end())
          << f.flood << ": " << other;
    EXPECT_EQ(swept.accounted, swept.logged) << f.flood;
  }
}

// Many clients, each writing warnings of ever new kinds within a quarter of
// the budget, together write no more than the budget and a line each: the
// shares shrink as sources come. Another client's warnings are written at
// once all the same.
TEST(AlikeLineThrottle, ManySourcesEachWritingALittleTogetherWriteNoMoreThanTheBudget) {
  constexpr int kSources = 32;
  constexpr int kEachPerSecond = 60;
  AlikeLineThrottle throttle(kBudget);
  const Clock::time_point t0 = Clock::now();
  const std::string host(200, 'h');
  std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>> bySecond;
  int othersWritten = 0;
  std::string note;
  for (int ms = 0; ms < 5000; ++ms) {
    const Clock::time_point at = t0 + milliseconds(ms);
    auto& [lines, bytes] = bySecond[ms / 1000];
    for (int s = 0; s < kSources; ++s) {
      if ((ms + s) % (1000 / kEachPerSecond) != 0) continue;
      const win::LogSource source("client " + std::to_string(5000 + s) + " (tavrel-cli)");
      const std::string message =
          "OpenControl(): RemoteHost " + test::lettersFor(ms * kSources + s) + host + " is not an IPv4 address";
      if (throttle.admit(line(message), at, &note)) {
        ++lines;
        bytes += message.size();
      }
    }
    if (ms % 1000 != 500) continue;
    const win::LogSource other("client 4243 (tavrel-cli)");
    othersWritten += throttle.admit(line("VC: cannot reach the recorder at 127.0.0.2:2: connection refused"), at, &note);
  }
  EXPECT_EQ(othersWritten, 5);
  for (const auto& [second, written] : bySecond) {
    EXPECT_LE(written.first, kBudget.total + kSources) << "second " << second;
    EXPECT_LE(written.second, kBudget.bytes + kSources * (host.size() + 100)) << "second " << second;
  }
}

// Clients that start flooding one after another each find fewer sources
// before them than will share the second, and so a larger share: the
// warnings of the first second together pass the total. Another client's
// warning in that second is written at once all the same, and past the
// total each flooding client writes no more than its first few lines.
TEST(AlikeLineThrottle, ClientsStartingToFloodOneAfterAnotherHideNoOtherClientsWarning) {
  constexpr int kFlooders = 32;
  // Each some hundred times its share of the second (a thirty-second of the
  // total): lines enough to spend it at once, and few enough that a
  // sanitized build on a loaded machine gets through them in time.
  constexpr int kEachPerMs = 2;
  AlikeLineThrottle throttle(kBudget);
  const Clock::time_point t0 = Clock::now();
  std::map<std::int64_t, std::uint64_t> floodBySecond;
  std::vector<int> othersWritten;
  std::string note;
  for (int ms = 0; ms < 2000; ++ms) {
    const Clock::time_point at = t0 + milliseconds(ms);
    for (int s = 0; s < kFlooders && s * 10 <= ms; ++s) {
      const win::LogSource source("client " + std::to_string(5000 + s) + " (tavrel-cli)");
      for (int i = 0; i < kEachPerMs; ++i)
        floodBySecond[ms / 1000] +=
            throttle.admit(line(test::lettersFor((ms * kEachPerMs + i) * kFlooders + s) +
                                ": cannot reach the recorder at 127.0.0.1:1"),
                           at, &note);
    }
    if (ms % 1000 != 400) continue;
    const win::LogSource other("client 4243 (tavrel-cli)");
    if (throttle.admit(line("VC: cannot reach the recorder at 127.0.0.2:2: connection refused"), at, &note))
      othersWritten.push_back(ms);
  }
  EXPECT_EQ(othersWritten, (std::vector<int>{400, 1400}));
  for (const auto& [second, written] : floodBySecond)
    EXPECT_LE(written, kBudget.total + kFlooders * AlikeLineThrottle::kSourceShare) << "second " << second;
}

// Many clients each flooding a little, each line naming a new host of its
// own given in characters the log escapes (a few KiB a line): each client's
// first lines of a second are many together, past the total. Another
// client's warning of the same shape is written at once all the same, once
// the flood's first second is over.
TEST(AlikeLineThrottle, ManySourcesEachFloodingALittleHideNoOtherSourcesWarningOfTheSameShape) {
  constexpr int kFlooders = 200;
  constexpr int kEachPerSecond = 5;
  AlikeLineThrottle throttle(kBudget);
  const Clock::time_point t0 = Clock::now();
  const std::string escaped(256, '\x1b');
  const auto refused = [&](const std::string& host) {
    return "OpenControl(): RemoteHost " + host + escaped + " user " + escaped + " is not an IPv4 address";
  };
  std::vector<int> othersWritten;
  std::string note;
  std::uint64_t n = 0;
  for (int ms = 0; ms < 5000; ++ms) {
    const Clock::time_point at = t0 + milliseconds(ms);
    for (int s = 0; s < kFlooders; ++s) {
      if ((ms + s * 7) % (1000 / kEachPerSecond) != 0) continue;
      const win::LogSource source("client " + std::to_string(5000 + s) + " (tavrel-cli)");
      throttle.admit(line(refused(test::lettersFor(++n))), at, &note);
    }
    // Their late lines, as an appender's sweeper takes them.
    if (std::vector<AlikeLineThrottle::Late> late; ms % 250 == 0) throttle.takeEnded(at, false, &late);
    if (ms % 1000 != 500 || ms < 1000) continue;
    const win::LogSource other("client 4243 (tavrel-cli)");
    if (throttle.admit(line(refused("cam" + std::to_string(ms))), at, &note)) othersWritten.push_back(ms);
  }
  EXPECT_EQ(othersWritten, (std::vector<int>{1500, 2500, 3500, 4500}));
}

// A throttle on the test's clock and what it wrote each second of it, the
// late lines among them as an appender's sweeper takes them, four times a
// second; lines and bytes counted as the throttle charges them.
class ClockedLog {
 public:
  explicit ClockedLog(LineBudget budget) : throttle_(budget) {}

  bool admit(const std::string& source, const std::string& message, log4cplus::LogLevel level, int ms) {
    const win::LogSource scope(source);
    const Event event = line(message, level);
    std::string note;
    if (!throttle_.admit(event, t0_ + milliseconds(ms), &note)) return false;
    count(event, ms);
    return true;
  }
  void sweep(int ms) {
    if (ms % 250 != 0) return;
    std::vector<AlikeLineThrottle::Late> late;
    throttle_.takeEnded(t0_ + milliseconds(ms), false, &late);
    for (const auto& l : late) count(l.event, ms);
  }
  std::uint64_t linesIn(int second) const {
    const auto it = bySecond_.find(second);
    return it == bySecond_.end() ? 0 : it->second.first;
  }
  std::uint64_t mostLines() const { return most(&std::pair<std::uint64_t, std::uint64_t>::first); }
  std::uint64_t mostBytes() const { return most(&std::pair<std::uint64_t, std::uint64_t>::second); }

 private:
  void count(const Event& event, int ms) {
    auto& [lines, bytes] = bySecond_[ms / 1000];
    ++lines;
    bytes += throttle_.bytesOf(event);
  }
  std::uint64_t most(std::uint64_t std::pair<std::uint64_t, std::uint64_t>::*of) const {
    std::uint64_t m = 0;
    for (const auto& [second, written] : bySecond_) m = std::max(m, written.*of);
    return m;
  }

  AlikeLineThrottle throttle_;
  const Clock::time_point t0_ = Clock::now();
  std::map<int, std::pair<std::uint64_t, std::uint64_t>> bySecond_;
};

constexpr LineBudget kConsoleBudget{5, 50, 16 * 1024};

// What a log may write in a second, however many sources write: twice the
// total, and the one line of other lines; in bytes, the line that spends
// the last of them may go past, and so may that line.
void expectWithinTwiceTheTotal(const ClockedLog& log, const LineBudget& budget, const std::string& what) {
  constexpr std::uint64_t kLongestLine = 300;
  EXPECT_LE(log.mostLines(), std::uint64_t{AlikeLineThrottle::kWarningsPastTotal} * budget.total + 1) << what;
  EXPECT_LE(log.mostBytes(), std::uint64_t{AlikeLineThrottle::kWarningsPastTotal} * budget.bytes + 2 * kLongestLine)
      << what;
}

// A client that has written nothing before tries a recorder it cannot reach
// at `ms`: its lines about the address and the connect that failed come
// first, at once, and then its warning. Whether the warning was written.
bool firstTryOfAnUnreachableRecorder(ClockedLog& log, int ms) {
  const std::string client = "client " + std::to_string(90000 + ms) + " (tavrel-cli)";
  log.admit(client, "<Recorder Address='127.0.0.2' Port='2' UserName='u' Password='***'/>(68)",
            log4cplus::INFO_LOG_LEVEL, ms);
  log.admit(client, "connect to 127.0.0.2:2 failed: Connection refused", log4cplus::INFO_LOG_LEVEL, ms);
  return log.admit(client,
                   "VC: cannot reach the recorder at 127.0.0.2:2: connect to 127.0.0.2:2 failed: Connection "
                   "refused; the connection keeps trying",
                   log4cplus::WARN_LOG_LEVEL, ms);
}

// Many clients each writing a little: 200 each writing a few lines a
// second, half of them warnings, so many that a share is one line; 1000
// each writing one warning a second, spending the total and the room past
// it; or 1500 each writing four warnings at once every three seconds, each
// of its bursts in a second of its own. A client that has written nothing
// before then tries a recorder it cannot reach: its lines about the
// address and the connect spend its share before its warning comes. The
// warning is written at once, in a file as on a console, and no second's
// lines pass twice the total.
TEST(AlikeLineThrottle, AClientsFirstWarningIsWrittenAmongManySourcesWritingALittle) {
  const struct {
    const char* crowd;
    LineBudget budget;
    int sources;
    int periodMs;
    int atOnce;
    int warningsOneIn;  // sources
  } crowds[] = {
      {"200 flooding a little, a file", kBudget, 200, 200, 1, 2},
      {"200 flooding a little, a console", kConsoleBudget, 200, 200, 1, 2},
      {"1000 writing a warning a second, a file", kBudget, 1000, 1000, 1, 1},
      {"1000 writing a warning a second, a console", kConsoleBudget, 1000, 1000, 1, 1},
      {"1500 writing bursts, a file", kBudget, 1500, 3000, 4, 1},
      {"1500 writing bursts, a console", kConsoleBudget, 1500, 3000, 4, 1},
  };
  for (const auto& c : crowds) {
    ClockedLog log(c.budget);
    // Once every source of the crowd has written before.
    const int firstRound = std::max(1000, c.periodMs);
    std::vector<int> written;
    for (int ms = 0; ms < firstRound + 3000; ++ms) {
      // Each source at moments of its own, at most one of them a millisecond.
      for (int s = 0; s < c.sources; ++s) {
        if ((ms + s * 7) % c.periodMs != 0) continue;
        for (int i = 0; i < c.atOnce; ++i)
          log.admit("client " + std::to_string(5000 + s) + " (tavrel-cli)",
                    "C" + std::to_string(s) + ": cannot reach the recorder at 127.0.0.1:1: connection refused",
                    s % c.warningsOneIn == 0 ? log4cplus::WARN_LOG_LEVEL : log4cplus::INFO_LOG_LEVEL, ms);
      }
      log.sweep(ms);
      if (ms % 1000 == 500 && ms > firstRound && firstTryOfAnUnreachableRecorder(log, ms)) written.push_back(ms);
    }
    EXPECT_EQ(written, (std::vector<int>{firstRound + 500, firstRound + 1500, firstRound + 2500})) << c.crowd;
    expectWithinTwiceTheTotal(log, c.budget, c.crowd);
  }
}

// A crowd of 1000 clients that have written nothing before come in one
// second, each with four warnings at once, and write as many each second
// after. Each has no more than its first few lines written in its first
// second, and together they write no more than twice the total: a crowd of
// newcomers cannot take the room past it for longer than the second it
// comes in, and a client that comes after them has its first warning
// written.
TEST(AlikeLineThrottle, ACrowdOfNewcomersWritesNoMoreThanTwiceTheTotalAndHidesNoLaterNewcomer) {
  constexpr int kCrowd = 1000;
  for (const LineBudget& budget : {kBudget, kConsoleBudget}) {
    const std::string what = "a total of " + std::to_string(budget.total);
    ClockedLog log(budget);
    std::vector<int> firstSecond(kCrowd);
    std::vector<int> written;
    for (int ms = 0; ms < 3000; ++ms) {
      const int s = ms % kCrowd;
      for (int i = 0; i < 4; ++i) {
        const bool passed = log.admit("client " + std::to_string(5000 + s) + " (tavrel-cli)",
                                      "C" + std::to_string(s) + ": the recorder at 127.0.0.1:1 refused user 'u' " +
                                          std::to_string(i),
                                      log4cplus::WARN_LOG_LEVEL, ms);
        if (ms < 1000) firstSecond[s] += passed ? 1 : 0;
      }
      log.sweep(ms);
      if (ms % 1000 == 500 && ms > 1000 && firstTryOfAnUnreachableRecorder(log, ms)) written.push_back(ms);
    }
    EXPECT_LE(*std::max_element(firstSecond.begin(), firstSecond.end()),
              static_cast<int>(AlikeLineThrottle::kSourceShare))
        << what;
    EXPECT_GT(log.linesIn(0), budget.total) << what << ": no newcomer's first warnings passed the total";
    expectWithinTwiceTheTotal(log, budget, what);
    EXPECT_EQ(written, (std::vector<int>{1500, 2500})) << what;
  }
}

// A client whose lines below WARN flood its share still has its warnings
// written at once (the server dropping it at a bound, a recorder refusing
// its user), while they stay within its share: its flood hides no warning
// about it.
TEST(AlikeLineThrottle, ASourceFloodingBelowWarnHasItsWarningsWritten) {
  AlikeLineThrottle throttle(kBudget);
  const Clock::time_point t0 = Clock::now();
  const win::LogSource flooder("client 4242 (tavrel-cli)");
  std::uint64_t floodWritten = 0;
  std::vector<std::string> warnings;
  std::string note;
  for (int ms = 0; ms < 3000; ++ms) {
    const Clock::time_point at = t0 + milliseconds(ms);
    for (int i = ms * 5; i < (ms + 1) * 5; ++i)
      floodWritten += throttle.admit(line("<Recorder Address='" + test::lettersFor(i) + "'/>", log4cplus::INFO_LOG_LEVEL),
                                     at, &note);
    if (ms % 1000 != 500) continue;
    const std::string warning = "com: dropped the client 4242 (tavrel-cli): it sent a frame past ComFrameBytes " +
                                std::to_string(ms);
    if (throttle.admit(line(warning), at, &note)) warnings.push_back(warning);
  }
  EXPECT_EQ(warnings.size(), 3u);
  EXPECT_LE(floodWritten, 3u * kShareLines);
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
