// Thins out a log's lines alike but for their numbers (a size, a count, an
// object's address in hex), each kind of line apart: so many a second pass, and the lines left out
// are counted. The count goes with the next line of the kind that passes;
// when none comes (the burst ended), the last line left out is written
// late, telling how many more were left out, so every line is written or
// counted. Owned by one appender and called under that appender's lock; any
// thread.
#pragma once

#include <log4cplus/spi/loggingevent.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kscore/base/LogThrottle.h"

namespace ks {

class AlikeLineThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Event = log4cplus::spi::InternalLoggingEvent;

  // A line left out, to be written late with `note` added to it.
  struct Late {
    Event event;
    std::string note;
  };

  // Kinds of line followed at once: a burst of more kinds than this makes
  // the table start afresh, the counts it held written first.
  static constexpr std::size_t kKindsFollowed = 256;

  explicit AlikeLineThrottle(std::uint32_t linesPerSecond) : perSecond_(linesPerSecond) {}

  // Whether `event` may be written at `now`; when it may, `note` is to be
  // added to it. Lines owed by kinds the table lets go to make room are
  // added to `late`, to be written first.
  bool admit(const Event& event, Clock::time_point now, std::string* note, std::vector<Late>* late);
  // Adds to `late` the last line left out of each burst whose second is
  // over by `now`; with `all`, of every burst, over or not (the log ends).
  void takeEnded(Clock::time_point now, bool all, std::vector<Late>* late);

 private:
  struct Kind {
    explicit Kind(std::uint32_t perSecond) : throttle(perSecond) {}
    LogThrottle throttle;
    Event lastLeftOut;
  };

  const std::uint32_t perSecond_;
  std::map<std::string, Kind> kinds_;
};

}  // namespace ks
