#include "nvrshared/ProgramConsole.h"

#include <log4cplus/config.hxx>
#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kscore/base/LogText.h"
#include "nvrshared/AlikeLineThrottle.h"
#include "platform/files/PrivateLogFile.h"

namespace ks {
namespace {

// A reader needs a repeated line a few times a second, not a screenful:
// lines alike but for their numbers (a size, a count) pass at these rates,
// the next one telling how many were left out. The file, read afterwards to
// find out what happened, keeps more of them than the console, but a
// damaged stream must not fill it with the same line for every picture.
constexpr std::uint32_t kAlikeConsoleLinesPerSecond = 5;
constexpr std::uint32_t kAlikeFileLinesPerSecond = 20;
// How often an appender looks for bursts that have ended: their counts are
// written within a second and this of the burst's last line.
constexpr std::chrono::milliseconds kSweepPeriod{250};

// What an appender hands its layout, in place of a line, to have the counts
// of ended bursts written; and, as it closes, the counts of all of them.
// Told apart from lines by their address.
const log4cplus::spi::InternalLoggingEvent& sweepEnded() {
  static const log4cplus::spi::InternalLoggingEvent event("", log4cplus::FATAL_LOG_LEVEL, "", nullptr, 0);
  return event;
}
const log4cplus::spi::InternalLoggingEvent& sweepAll() {
  static const log4cplus::spi::InternalLoggingEvent event("", log4cplus::FATAL_LOG_LEVEL, "", nullptr, 0);
  return event;
}

// Whatever a message holds (a peer's text that missed its escaping, a
// binary byte), one log line stays one line of printable text; lines alike
// are thinned out.
class PrintableLayout final : public log4cplus::PatternLayout {
 public:
  PrintableLayout(const log4cplus::tstring& pattern, std::uint32_t alikeLinesPerSecond)
      : PatternLayout(pattern), alike_(alikeLinesPerSecond) {}
  void formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event) override {
    const auto now = AlikeLineThrottle::Clock::now();
    std::vector<AlikeLineThrottle::Late> late;
    if (&event == &sweepEnded() || &event == &sweepAll()) {
      alike_.takeEnded(now, &event == &sweepAll(), &late);
      for (const AlikeLineThrottle::Late& line : late) write(output, line.event, line.note);
      return;
    }
    std::string note;
    const bool admitted = alike_.admit(event, now, &note, &late);
    for (const AlikeLineThrottle::Late& line : late) write(output, line.event, line.note);
    if (admitted) write(output, event, note);
  }

 private:
  void write(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event, const std::string& note) {
    std::ostringstream line;
    PatternLayout::formatAndAppend(line, event);
    output << printableLine(line.str(), note);
  }

  AlikeLineThrottle alike_;
};

// An appender whose counts of lines left out are written when their burst
// ends, without waiting for a next line: a thread of its own hands the
// layout a sweep every kSweepPeriod, through the appender's lock as any
// line goes, and the last sweep, of every count, goes as the appender
// closes. Owned by the logger it is added to, as any appender.
template <class Base>
class CountingAppender final : public Base {
 public:
  template <class... Args>
  CountingAppender(std::unique_ptr<PrintableLayout> layout, Args&&... args) : Base(std::forward<Args>(args)...) {
    // The layout first: a sweep must never reach the default one.
    this->setLayout(std::move(layout));
    // The thread takes no signal: a program that takes its signals on a
    // thread of its own (sigwait) blocks them in the others only after the
    // log is set up.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    sweeper_ = std::thread([this] { sweep(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~CountingAppender() override { finish(); }
  void close() override {
    finish();
    Base::close();
  }

 private:
  void sweep() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_.wait_for(lock, kSweepPeriod, [this] { return stopped_; })) {
      lock.unlock();
      this->doAppend(sweepEnded());
      lock.lock();
    }
    log4cplus::threadCleanup();
  }

  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    stopping_.notify_all();
    sweeper_.join();
    if (!this->isClosed()) this->doAppend(sweepAll());
  }

  std::mutex mutex_;  // guards stopped_
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::thread sweeper_;
};

}  // namespace

ConsoleLine::~ConsoleLine() {
  // The lock keeps lines whole on a stream that is not the standard ones,
  // which the C library already writes one call at a time.
  static std::mutex writing;
  std::string line = std::move(text_).str();
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(writing);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

bool setUpProgramLog(bool verbose, const std::string& logFile, std::string* error) {
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  // The loggers pass everything; each appender keeps what its reader wants.
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
  log4cplus::SharedAppenderPtr console(new CountingAppender<log4cplus::ConsoleAppender>(
      std::make_unique<PrintableLayout>("%D{%X} %-5p %m%n", kAlikeConsoleLinesPerSecond), true, true));
  console->setName("Console");
  console->setThreshold(verbose ? log4cplus::INFO_LOG_LEVEL : log4cplus::WARN_LOG_LEVEL);
  root.addAppender(console);
  if (logFile.empty()) return true;
  // The log holds the recorder's address, the user's name and every event:
  // the file is the user's alone. A log that cannot open stops the program
  // rather than leave it running without one.
  auto* opened = new CountingAppender<win::PrivateFileAppender>(
      std::make_unique<PrintableLayout>("%D{%Y-%m-%d %X.%q} %-5p [%t] %c %m%n", kAlikeFileLinesPerSecond), logFile,
      std::ios::trunc, true, false);
  log4cplus::SharedAppenderPtr file(opened);
  if (!opened->openError().empty()) {
    if (error) *error = opened->openError();
    return false;
  }
  file->setName("LogFile");
  root.addAppender(file);
  return true;
}

}  // namespace ks
