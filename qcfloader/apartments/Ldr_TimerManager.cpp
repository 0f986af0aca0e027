#include "qcfloader/apartments/Ldr_TimerManager.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "kscore/logging/KsLog.h"
#include "kscore/base/KsMutex.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/execution/Apartment.h"
#include "kscore/execution/CallQueue.h"
#include "platform/msg/Msg.h"
#include "platform/time/FileTime.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"

namespace ks {
namespace {

// How far ahead the schedule is built (100-ns units).
constexpr std::int64_t kWindow = 100000000;
constexpr std::int64_t kUnitsPerMs = 10000;
constexpr std::uint32_t kQuitWaitMs = 10000;
constexpr char kManagerAttribute[] = "Sys:TimerManager:Default";
constexpr char kCreateFailed[] = "hTimer && \"CreateWaitableTimer() failed\"";
constexpr char kSetFailed[] =
    "SetWaitableTimer(hTimer, (LARGE_INTEGER*)&curTu->time, 0, 0, 0, 0) && \"SetWaitableTimer() failed\"";

std::int64_t nowFileTime() { return static_cast<std::int64_t>(win::currentFileTime()); }

const void* id(const void* p) { return p; }

}  // namespace

// The timer apartment's half of a manager: the schedule of every registered
// timer, kept for a window of 10 s ahead, and one absolute system-clock timer
// set to the next due tick. Due timers are collected in the fired set and the
// owner's thread is asked to fire them. The schedule and the clock timer
// belong to the timer thread; the fired set is shared under the mutex.
class Ldr_TimerManagerThread final : public ExternalQueue {
 public:
  Ldr_TimerManagerThread() : mutex_(newMutex()) {}
  ~Ldr_TimerManagerThread() override {
    if (timerFd_ >= 0) ::close(timerFd_);
  }

  // The timer thread's loop; returns when the timer apartment quits.
  void runThread(ApartmentThread& thread);
  // Timer thread.
  void changeTimer(Ldr_Timer* timer, bool on);
  void rebuildAndArm();
  // Owner thread: fires every collected timer.
  bool dispatchPending(Apartment& ap, CallQueue& queue) override;
  // Owner thread: the timer will not be fired any more.
  void forget(Ldr_Timer* timer);

 private:
  struct TimeUnit {
    std::int64_t time;
    Ldr_Timer* timer;
  };

  void onSignalled();
  void finish();
  void rebuild();
  void armNext();
  void arm(std::int64_t time);
  void disarm();
  void deliver(const TimeUnit& tick);
  bool takeFired(Ldr_Timer*& timer, std::int64_t& scheduled);

  // Timer thread only.
  std::unique_ptr<ApartmentProxy> invoker_;
  std::unique_ptr<CallQueueImpl> queue_;
  std::unique_ptr<ApartmentProxy> queueProxy_;
  int timerFd_ = -1;
  int watchId_ = 0;
  bool running_ = false;
  std::set<Ldr_Timer*> registered_;
  // The due time of the last tick handed over, per registered timer.
  std::map<Ldr_Timer*, std::int64_t> delivered_;
  std::deque<TimeUnit> ticks_;
  std::optional<TimeUnit> current_;
  // Both threads.
  std::unique_ptr<KsMutex> mutex_;
  // Each timer once, with the due time of the latest tick handed over.
  std::map<Ldr_Timer*, std::int64_t> fired_;
};

void Ldr_TimerManagerThread::runThread(ApartmentThread& thread) {
  LOG4CPLUS_INFO(loaderLogger(), id(this) << " Ldr_TimerManagerThread().runThread(): enter");
  Apartment& ap = currentApartment();
  try {
    queue_ = ap.createCallQueue();
    queueProxy_ = ap.createProxy(queue_.get());
    invoker_ = thread.invokerProxy();
    timerFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ < 0) KS_FAIL_LOG(loaderLogger(), kCreateFailed, std::strerror(errno));
    watchId_ = win::WatchFd(timerFd_, EPOLLIN, [this](std::uint32_t) { onSignalled(); });
    if (!watchId_) KS_FAIL_LOG(loaderLogger(), kCreateFailed, "the timer cannot be watched");
    running_ = true;
    thread.signalStarted();
    armNext();
    // The clock timer is one more source of the thread's message wait, so an
    // idle thread sleeps until the next tick or the next message; the
    // apartment's quit ends the loop.
    ap.messageLoop().run();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void Ldr_TimerManagerThread::finish() {
  running_ = false;
  if (watchId_) win::UnwatchFd(watchId_);
  watchId_ = 0;
  if (timerFd_ >= 0) ::close(timerFd_);
  timerFd_ = -1;
  LOG4CPLUS_INFO(loaderLogger(), id(this) << " Ldr_TimerManagerThread().runThread(): exiting");
  queueProxy_.reset();
  queue_.reset();
  LOG4CPLUS_INFO(loaderLogger(), id(this) << " Ldr_TimerManagerThread().runThread(): deleted queue");
  invoker_.reset();
}

void Ldr_TimerManagerThread::onSignalled() {
  std::uint64_t expirations = 0;
  // Nothing to read: a re-arm has withdrawn the expiry this wake-up was for.
  if (::read(timerFd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return;
  armNext();
}

void Ldr_TimerManagerThread::changeTimer(Ldr_Timer* timer, bool on) {
  if (on) {
    registered_.insert(timer);
  } else {
    registered_.erase(timer);
    delivered_.erase(timer);
    KsMutexGuard guard(mutex_.get());
    fired_.erase(timer);
  }
  if (running_) rebuildAndArm();
}

void Ldr_TimerManagerThread::rebuildAndArm() {
  rebuild();
  armNext();
}

void Ldr_TimerManagerThread::rebuild() {
  ticks_.clear();
  current_.reset();
  const std::int64_t now = nowFileTime();
  const std::int64_t limit = now + kWindow;
  for (Ldr_Timer* timer : registered_) {
    const std::int64_t period = std::max<std::int64_t>(timer->period(), 1);
    std::int64_t due = now;
    if (auto last = delivered_.find(timer); last != delivered_.end()) {
      // A new schedule goes on one period after the last tick handed over,
      // fired yet or not, so no tick is handed over twice. Ticks missed
      // meanwhile would collapse into one firing anyway: only the latest is
      // kept, due at once. A last tick ahead of the clock means the clock was
      // set back.
      due = last->second + period;
      if (due < now)
        due += (now - due) / period * period;
      else if (due > now + period)
        due = now;
    }
    for (; due < limit; due += period) ticks_.push_back(TimeUnit{due, timer});
  }
  std::sort(ticks_.begin(), ticks_.end(), [](const TimeUnit& a, const TimeUnit& b) { return a.time < b.time; });
}

void Ldr_TimerManagerThread::armNext() {
  if (current_) {
    const TimeUnit tick = *current_;
    current_.reset();
    deliver(tick);
  }
  if (ticks_.empty()) rebuild();
  if (!ticks_.empty()) {
    current_ = ticks_.front();
    ticks_.pop_front();
    arm(current_->time);
  } else if (!registered_.empty()) {
    // Only periods longer than the window leave it empty: look again when
    // the window ends.
    arm(nowFileTime() + kWindow);
  } else {
    // Nothing to wait for: the thread sleeps until a timer is registered.
    disarm();
  }
}

void Ldr_TimerManagerThread::arm(std::int64_t time) {
  itimerspec when{};
  const std::int64_t ns = (time - static_cast<std::int64_t>(win::kUnixEpochAsFileTime)) * 100;
  if (ns > 0) {
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  } else {
    when.it_value.tv_nsec = 1;  // long past: due at once (zero would disarm)
  }
  if (::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr) != 0)
    KS_FAIL_LOG(loaderLogger(), kSetFailed, std::strerror(errno));
}

void Ldr_TimerManagerThread::disarm() {
  const itimerspec none{};
  ::timerfd_settime(timerFd_, 0, &none, nullptr);
}

void Ldr_TimerManagerThread::deliver(const TimeUnit& tick) {
  delivered_[tick.timer] = tick.time;
  {
    KsMutexGuard guard(mutex_.get());
    fired_[tick.timer] = tick.time;
  }
  try {
    invoker_->schedulePending(this);
  } catch (const AssertionException& e) {
    // The owner's queue is gone: its manager is ending and stops this thread.
    LOG4CPLUS_DEBUG(loaderLogger(), id(this) << " tick not delivered: " << assertionText(e));
  }
}

bool Ldr_TimerManagerThread::takeFired(Ldr_Timer*& timer, std::int64_t& scheduled) {
  KsMutexGuard guard(mutex_.get());
  if (fired_.empty()) return false;
  auto it = fired_.begin();
  timer = it->first;
  scheduled = it->second;
  fired_.erase(it);
  return true;
}

void Ldr_TimerManagerThread::forget(Ldr_Timer* timer) {
  KsMutexGuard guard(mutex_.get());
  fired_.erase(timer);
}

bool Ldr_TimerManagerThread::dispatchPending(Apartment&, CallQueue& queue) {
  Ldr_Timer* timer = nullptr;
  std::int64_t scheduled = 0;
  try {
    while (takeFired(timer, scheduled)) timer->fire(scheduled);
  } catch (...) {
    // The timers still collected are fired in a later cycle.
    bool more;
    {
      KsMutexGuard guard(mutex_.get());
      more = !fired_.empty();
    }
    if (more) queue.schedulePending(this);
    throw;
  }
  return false;
}

namespace {

// Runs the timer thread on the timer apartment; shares the thread object
// with the manager.
class TimerThreadHandler final : public ApartmentThreadHandler {
 public:
  explicit TimerThreadHandler(std::shared_ptr<Ldr_TimerManagerThread> thread) : thread_(std::move(thread)) {}
  void onStarted(ApartmentThread& thread) override { thread_->runThread(thread); }

 private:
  std::shared_ptr<Ldr_TimerManagerThread> thread_;
};

class SetTimerCall final : public ApartmentCall {
 public:
  SetTimerCall(std::shared_ptr<Ldr_TimerManagerThread> thread, Ldr_Timer* timer, bool on)
      : thread_(std::move(thread)), timer_(timer), on_(on) {}
  void execute(Apartment&, CallQueue&) override { thread_->changeTimer(timer_, on_); }

 private:
  std::shared_ptr<Ldr_TimerManagerThread> thread_;
  Ldr_Timer* timer_;
  bool on_;
};

class RescheduleCall final : public ApartmentCall {
 public:
  explicit RescheduleCall(std::shared_ptr<Ldr_TimerManagerThread> thread) : thread_(std::move(thread)) {}
  void execute(Apartment&, CallQueue&) override { thread_->rebuildAndArm(); }

 private:
  std::shared_ptr<Ldr_TimerManagerThread> thread_;
};

}  // namespace

// ---- Ldr_TimerManager

Ldr_TimerManager::Ldr_TimerManager(std::string name) : name_(std::move(name)) {}

Ldr_TimerManager::~Ldr_TimerManager() {
  if (threadContext_ && threadContext_->slot(ThreadContext::kSlotTimerManager) == this)
    threadContext_->setSlot(ThreadContext::kSlotTimerManager, nullptr);
  // The queue goes first, and with it any firing still pending here.
  queue_.reset();
  if (timerApartment_) {
    try {
      timerApartment_->quitAndWait(kQuitWaitMs);
    } catch (const AssertionException& e) {
      LOG4CPLUS_WARN(loaderLogger(), id(this) << " Ldr_TimerManager: timer thread not stopped: " << assertionText(e));
    }
  }
  timerApartment_.reset();
  thread_.reset();
}

void Ldr_TimerManager::init() {
  LOG4CPLUS_DEBUG(loaderLogger(), id(this) << " Ldr_TimerManager().init()");
  queue_ = currentApartment().createCallQueue();
  thread_ = std::make_shared<Ldr_TimerManagerThread>();
  std::unique_ptr<OpenApartmentRec> record = newOpenApartmentRec();
  record->Name = "TimeManager:" + name_;
  timerApartment_ = openApartment(std::move(record), std::make_unique<TimerThreadHandler>(thread_), queue_.get());
  if (!timerApartment_)
    KS_FAIL_LOG(loaderLogger(), "timerApartment.get() && \"The timer thread did not start\"", "TimeManager:" << name_);
}

std::unique_ptr<KsTimer> Ldr_TimerManager::createTimer() { return std::make_unique<Ldr_Timer>(*this); }

void Ldr_TimerManager::setTimer(Ldr_Timer& timer, bool on) {
  KS_CHECK(timerApartment_ && thread_, "timerApartment.get() && \"The timer thread did not start\"");
  // A call that finds the timer thread gone is dropped unexecuted, so a
  // stopped timer is also taken out of the fired set from this side.
  try {
    timerApartment_->sendCall(std::make_unique<SetTimerCall>(thread_, &timer, on));
  } catch (...) {
    if (!on) thread_->forget(&timer);
    throw;
  }
  if (!on) thread_->forget(&timer);
}

void Ldr_TimerManager::reschedule() {
  if (timerApartment_ && thread_) timerApartment_->postCall(std::make_unique<RescheduleCall>(thread_));
}

Ldr_TimerManager& timerManager() {
  ThreadContext& context = currentThreadContext();
  if (void* existing = context.slot(ThreadContext::kSlotTimerManager)) return *static_cast<Ldr_TimerManager*>(existing);
  auto manager = std::make_unique<Ldr_TimerManager>("Default");
  manager->init();
  Ldr_TimerManager& m = *manager;
  m.threadContext_ = &context;
  context.attributes().replace(kManagerAttribute,
                               std::make_unique<VariantAttributeT<Ldr_TimerManager>>(std::move(manager)));
  context.setSlot(ThreadContext::kSlotTimerManager, &m);
  return m;
}

// ---- Ldr_Timer

Ldr_Timer::Ldr_Timer(Ldr_TimerSite& site) : site_(site) {}

Ldr_Timer::~Ldr_Timer() {
  if (destroyed_) *destroyed_ = true;
  try {
    stop();
  } catch (const AssertionException& e) {
    LOG4CPLUS_WARN(loaderLogger(), id(this) << " Ldr_Timer: not stopped: " << assertionText(e));
  }
}

int Ldr_Timer::start(KsTimerCallback* callback, std::uint32_t periodMs) {
  if (periodMs == 0) {
    LOG4CPLUS_WARN(loaderLogger(), id(this) << " Ldr_Timer: a period of 0 ms has no end of ticks; using 1 ms");
    periodMs = 1;
  }
  callback_ = callback;
  period_.store(static_cast<std::int64_t>(periodMs) * kUnitsPerMs, std::memory_order_relaxed);
  site_.setTimer(*this, true);
  active_ = true;
  return 1;
}

void Ldr_Timer::stop() {
  if (!active_) return;
  active_ = false;
  site_.setTimer(*this, false);
}

void Ldr_Timer::fire(std::int64_t scheduled) {
  if (firing_ || !callback_ || scheduled == lastFired()) return;
  firing_ = true;
  lastFired_ = scheduled;
  bool destroyed = false;
  destroyed_ = &destroyed;
  // Released also when the callback fails, so the timer goes on firing.
  struct Release {
    Ldr_Timer* timer;
    const bool& destroyed;
    ~Release() {
      if (destroyed) return;
      timer->firing_ = false;
      timer->destroyed_ = nullptr;
    }
  } release{this, destroyed};
  callback_->onTimer(*this);
}

}  // namespace ks
