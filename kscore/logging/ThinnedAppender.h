// A log4cplus appender whose lines are thinned out: so many a second of
// each kind (lines alike but for their numbers) and so many lines and bytes
// of all kinds together, each source of lines spending only its share
// (AlikeLineThrottle.h), the lines left out counted under their kind or
// family, so that a client or a page that makes the program repeat a line,
// or write ever new or long ones, cannot empty a rolling log of everything
// before it, nor hide another's warnings. The count
// goes with the next line of its kind that passes; when none comes, one
// thread of the process writes the burst's last line late with the count,
// within about a second of the burst's end, and whatever is still owed is
// written as the appender closes. The counts live in the appender, not in
// its layout, so a pattern or a threshold configured later keeps them.
// Shared by reference count like any appender; log4cplus calls it under the
// appender's lock, from any thread, and it may be destroyed on any thread.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kscore/logging/AlikeLineThrottle.h"

namespace ks {

// Lines a second that pass. A console is read as it scrolls and needs a
// repeated line a few times a second, not a screenful; a file is read
// afterwards to find out what happened and keeps more, but a damaged stream
// or a client repeating a refused call must not fill it with one line.
inline constexpr std::uint32_t kAlikeConsoleLinesPerSecond = 5;
inline constexpr std::uint32_t kAlikeFileLinesPerSecond = 20;
// Of all kinds together: far above what a busy program writes (a start-up
// with its scripts' records, many clients coming and going), so that only
// a flood of ever new lines meets it. A console past a screenful a second
// cannot be read at all.
inline constexpr std::uint32_t kConsoleLinesPerSecond = 50;
inline constexpr std::uint32_t kFileLinesPerSecond = 300;
// Bytes of all kinds together: what harms a log is its bytes, and a line
// may be 64 KiB. A second of a file's lines of a few hundred bytes each
// fits; a flood of long lines writes no more in ten seconds than two
// megabytes, a fiftieth of a rolling log of 110 MB.
inline constexpr std::uint32_t kConsoleBytesPerSecond = 16 * 1024;
inline constexpr std::uint32_t kFileBytesPerSecond = 192 * 1024;
inline constexpr LineBudget kConsoleLines{kAlikeConsoleLinesPerSecond, kConsoleLinesPerSecond,
                                          kConsoleBytesPerSecond};
inline constexpr LineBudget kFileLines{kAlikeFileLinesPerSecond, kFileLinesPerSecond, kFileBytesPerSecond};

// What every thinned appender does, apart from the kind of appender it is.
class AlikeLineThinning {
 public:
  using Event = log4cplus::spi::InternalLoggingEvent;
  using Clock = AlikeLineThrottle::Clock;

  AlikeLineThinning(const AlikeLineThinning&) = delete;
  AlikeLineThinning& operator=(const AlikeLineThinning&) = delete;

  // Writes the lines owed by bursts whose second is over by `now` (with
  // `all`, by every burst), unless the appender is closed. Called by the
  // sweeping thread and as the appender closes; takes the appender's lock.
  virtual void writeEnded(Clock::time_point now, bool all) = 0;

 protected:
  explicit AlikeLineThinning(LineBudget budget) : throttle_(budget) {}
  ~AlikeLineThinning() = default;

  // The sweeping thread visits this appender from now on. Called once the
  // appender is whole, since a visit calls writeEnded.
  void startSweeps();
  // No visit is under way or will come, and what is still owed is written.
  // The first call does it; the most derived destructor and close call it.
  void stopSweeps();

  // Writes `event`, or counts it. Under the appender's lock.
  void thin(const Event& event);
  // Writes what the bursts ended by `now` owe. Under the appender's lock.
  void writeOwed(Clock::time_point now, bool all);

  // The appender's own writing of one line. Under its lock.
  virtual void writeLine(const Event& event) = 0;

 private:
  void writeNoted(const Event& event, const std::string& note);

  AlikeLineThrottle throttle_;
  std::atomic<bool> stopped_{false};
};

// `Base` is a log4cplus appender (a file, rolling-file or console appender,
// or one of the system's own); `args` are its constructor's.
template <class Base>
class ThinnedAppender final : public Base, private AlikeLineThinning {
 public:
  template <class... Args>
  explicit ThinnedAppender(LineBudget budget, Args&&... args)
      : Base(std::forward<Args>(args)...), AlikeLineThinning(budget) {
    startSweeps();
  }
  // Before Base's own destructor closes it, while every part still stands.
  ~ThinnedAppender() override { stopSweeps(); }

  void close() override {
    stopSweeps();
    Base::close();
  }

  void writeEnded(Clock::time_point now, bool all) override {
    log4cplus::thread::MutexGuard guard(this->access_mutex);
    if (this->isClosed()) return;
    // No line of a program's may fail for its log, nor the sweeping thread.
    try {
      writeOwed(now, all);
    } catch (const std::exception& e) {
      this->getErrorHandler()->error(e.what());
    }
  }

 protected:
  void append(const Event& event) override { thin(event); }

 private:
  void writeLine(const Event& event) override { Base::append(event); }
};

using ThinnedConsole = ThinnedAppender<log4cplus::ConsoleAppender>;

// A console (standard error, or output) as every console of the programs
// is: thinned to a console's budget, each line one line of printable text
// laid out by `pattern`. A console no budget holds is written as fast as a
// client can make the program refuse it, whatever its log keeps.
std::unique_ptr<ThinnedConsole> newThinnedConsole(bool toStandardError, bool immediateFlush,
                                                  const std::string& pattern);

}  // namespace ks
