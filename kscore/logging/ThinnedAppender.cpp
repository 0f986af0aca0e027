#include "kscore/logging/ThinnedAppender.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "kscore/logging/PrintablePatternLayout.h"

// Locking: the sweeper's mutex guards its list of appenders, the appender it
// is visiting and whether a line was left out since it last looked. It is
// never held while an appender's lock is taken: a visit runs outside it, and
// an appender that goes waits, on the sweeper's condition, only until the
// visit of itself is over. So an appender's lock may be held while its
// lines are counted (which tells the sweeper) or while another appender
// goes, and a visit never waits for the sweeper.

namespace ks {
namespace {

// A line left out is written or counted once its second is over; how often
// the sweeper looks is how much later than that it may be.
constexpr std::chrono::milliseconds kSweepPeriod{250};
constexpr std::chrono::seconds kBurstSecond{1};

// One thread for the whole process, however many appenders a script makes:
// it sleeps until a line is left out, then visits every appender each
// kSweepPeriod until every count owed has been written.
class AlikeLineSweeper {
 public:
  using Clock = AlikeLineThinning::Clock;

  static AlikeLineSweeper& instance() {
    // Never destroyed: an appender a static holds may go after any other
    // static's destructor has run.
    static AlikeLineSweeper* const sweeper = new AlikeLineSweeper;
    return *sweeper;
  }

  void follow(AlikeLineThinning* appender) {
    std::lock_guard<std::mutex> lock(mutex_);
    appenders_.push_back(appender);
    if (started_) return;
    started_ = true;
    // The thread takes no signal: a program that takes its signals on a
    // thread of its own (sigwait) blocks them in the others only after its
    // log is set up.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      std::thread thread([this] { run(); });
      thread_ = thread.get_id();
      thread.detach();
    } catch (const std::system_error&) {
      // No thread to be had: counts go with the next line alike or as the
      // appender closes, and the next appender made tries again.
      started_ = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  // Once this returns, the sweeper does not touch `appender` again.
  void unfollow(AlikeLineThinning* appender) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::erase(appenders_, appender);
    // A visit that makes an appender go (its line's last reference) must not
    // wait for itself.
    if (std::this_thread::get_id() == thread_) return;
    visited_.wait(lock, [&] { return visiting_ != appender; });
  }

  // A line was left out: its count is owed. Called for every line left out,
  // under the appender's lock.
  void owed() {
    if (owed_.load(std::memory_order_relaxed)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      owed_.store(true, std::memory_order_relaxed);
    }
    wake_.notify_one();
  }

 private:
  AlikeLineSweeper() = default;

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return owed_.load(std::memory_order_relaxed); });
      // Every line left out before `lastOwed` has its second over, and its
      // count taken, by the first visit a second after it.
      Clock::time_point lastOwed;
      Clock::time_point now;
      do {
        if (owed_.exchange(false, std::memory_order_relaxed)) lastOwed = Clock::now();
        pause_.wait_for(lock, kSweepPeriod);
        now = Clock::now();
        visitAll(lock, now);
      } while (owed_.load(std::memory_order_relaxed) || now - lastOwed < kBurstSecond);
    }
  }

  void visitAll(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
    // Appenders may come and go while one is visited: each is looked for
    // again before its visit.
    const std::vector<AlikeLineThinning*> round = appenders_;
    for (AlikeLineThinning* appender : round) {
      if (std::find(appenders_.begin(), appenders_.end(), appender) == appenders_.end()) continue;
      visiting_ = appender;
      lock.unlock();
      appender->writeEnded(now, false);
      lock.lock();
      visiting_ = nullptr;
      visited_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;     // a line was left out
  std::condition_variable pause_;    // never told: the time between visits
  std::condition_variable visited_;  // a visit is over
  std::vector<AlikeLineThinning*> appenders_;
  AlikeLineThinning* visiting_ = nullptr;
  std::atomic<bool> owed_{false};
  bool started_ = false;
  std::thread::id thread_;
};

}  // namespace

void AlikeLineThinning::startSweeps() { AlikeLineSweeper::instance().follow(this); }

void AlikeLineThinning::stopSweeps() {
  if (stopped_.exchange(true)) return;
  AlikeLineSweeper::instance().unfollow(this);
  writeEnded(Clock::now(), true);
}

void AlikeLineThinning::thin(const Event& event) {
  std::string note;
  if (throttle_.admit(event, Clock::now(), &note))
    writeNoted(event, note);
  else
    AlikeLineSweeper::instance().owed();
}

void AlikeLineThinning::writeOwed(Clock::time_point now, bool all) {
  std::vector<AlikeLineThrottle::Late> late;
  throttle_.takeEnded(now, all, &late);
  for (const AlikeLineThrottle::Late& line : late) writeNoted(line.event, line.note);
}

namespace {

// A line with the count of the lines alike left out before it, told in its
// message: whatever pattern lays the line out, or if it goes into a record,
// the count goes with the words it is about.
class NotedEvent final : public log4cplus::spi::InternalLoggingEvent {
 public:
  NotedEvent(const InternalLoggingEvent& event, const std::string& note) : InternalLoggingEvent(event) {
    message += note;
  }
};

}  // namespace

void AlikeLineThinning::writeNoted(const Event& event, const std::string& note) {
  if (note.empty())
    writeLine(event);
  else
    writeLine(NotedEvent(event, note));
}

std::unique_ptr<ThinnedConsole> newThinnedConsole(bool toStandardError, bool immediateFlush,
                                                  const std::string& pattern) {
  auto console = std::make_unique<ThinnedConsole>(kConsoleLines, toStandardError, immediateFlush);
  console->setLayout(std::make_unique<PrintablePatternLayout>(pattern));
  return console;
}

}  // namespace ks
