// Thins out a log's lines: so many a second of each kind of line pass, and
// so many a second of all kinds together; the lines left out are counted.
// Lines alike but for their numbers (a size, a count, an object's address
// in hex) are one kind, while whom a line is about (a name, a peer's
// address, a client's process) stays part of its kind, so that a flood
// about one client cannot hide a line about another. Once the second's
// total is spent, a line of a kind not yet followed is counted under its
// family, the kind's shape: ever new lines of one shape (a host each) make
// one count, and a line of another shape keeps its own. The count goes with
// the next line of the kind that passes; when none comes (the burst ended),
// the last line left out is written late, telling how many more were left
// out: at most the total a second, those that stand for the fewest lines
// first, the rest told in one line of other lines. So every line is
// written or counted. Owned by one appender and called under that
// appender's lock; any thread.
#pragma once

#include <log4cplus/spi/loggingevent.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ks {

// Lines a second an appender writes: of one kind, and of every kind
// together.
struct LineBudget {
  std::uint32_t alike;
  std::uint32_t total;
};

class AlikeLineThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Event = log4cplus::spi::InternalLoggingEvent;

  // A line left out, to be written late with `note` added to it.
  struct Late {
    Event event;
    std::string note;
  };

  // Kinds and families of line followed at once. A kind is followed while
  // its second goes on or while it owes a count; a line of a new kind past
  // this many is counted with the other lines until room is made, and no
  // kind's budget or count is given up for it.
  static constexpr std::size_t kKindsFollowed = 1024;
  // How much of a line left out is kept to be written late: with every
  // kind followed holding one, a flood of long lines must not hold the
  // process's memory.
  static constexpr std::size_t kLateLineBytes = 4096;

  explicit AlikeLineThrottle(LineBudget budget) : budget_(budget) {}

  // Whether `event` may be written at `now`; when it may, `note` is to be
  // added to it.
  bool admit(const Event& event, Clock::time_point now, std::string* note);
  // Adds to `late` the last line left out of each burst whose second is
  // over by `now`; with `all`, of every burst, over or not (the log ends).
  // At most the total a second are written late, those that stand for the
  // fewest lines first; the rest are told in one line of other lines.
  void takeEnded(Clock::time_point now, bool all, std::vector<Late>* late);

  // The key of the kind of a line `message`: its words with its numbers
  // left out, but for the numbers that name whom the line is about.
  static std::string kindOf(std::string_view message);
  // The key of the family of the kind `key`: its shape, each word one
  // place, so that lines alike but for their names are one family.
  static std::string familyOf(const std::string& key);

 private:
  // Lines of one second: the second starts with the first line after the
  // last one is over.
  struct Second {
    Clock::time_point start{};
    std::uint32_t passed = 0;
    // Whether a line may pass at `now` within `perSecond`, the second
    // started afresh when the last is over.
    bool roomAt(Clock::time_point now, std::uint32_t perSecond);
    bool overBy(Clock::time_point now) const;
  };
  struct Kind {
    Second second;
    std::uint64_t leftOut = 0;
    Event lastLeftOut;
  };

  // The kind `key` names, followed from now on if there is room; the kind
  // of other lines when there is none.
  Kind& follow(const std::string& key, Clock::time_point now);
  // Lets go the kinds whose second is over and which owe nothing: they hold
  // nothing a next line would need.
  void forgetQuiet(Clock::time_point now);
  void leaveOut(Kind& kind, const Event& event);
  static void takeLate(Kind& kind, bool others, std::vector<Late>* late);
  // The key of `message`'s kind into `key`, which keeps its room for the
  // next line.
  static void kindOf(std::string_view message, std::string* key);

  const LineBudget budget_;
  std::string key_;
  std::unordered_map<std::string, Kind> kinds_;
  Kind others_;
  Second all_;
  Second late_;
  // When the table is full, looking for quiet kinds again before this would
  // find none.
  Clock::time_point nextRoom_{};
};

}  // namespace ks
