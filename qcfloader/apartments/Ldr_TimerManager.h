// The timer manager: one per thread, with an apartment thread of its own
// ("TimeManager:Default") that measures time against the system clock and
// hands every due tick back to the owning apartment's thread, where the
// timer's callback runs. Ticks come every period from the moment a timer
// starts, whatever its callback costs; ticks that fall due while the owner is
// busy collapse into one firing.
//
// The manager is owned by its thread's context (attribute
// "Sys:TimerManager:Default", slot 3) and used on that thread only; its timers
// (Ldr_Timer) are owned by whoever created them, started, stopped and fired
// on the same thread, and must not outlive the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kscore/base/ExecutionModel.h"

namespace ks {

class ApartmentProxy;
class CallQueueImpl;
class Ldr_Timer;
class Ldr_TimerManagerThread;
class ThreadContext;

// What a timer needs of its manager; owner thread only.
class Ldr_TimerSite {
 public:
  virtual ~Ldr_TimerSite() = default;
  // Registers (on) or removes (off) the timer; the schedule has changed when
  // this returns.
  virtual void setTimer(Ldr_Timer& timer, bool on) = 0;
  // Asks the timer thread to rebuild its schedule.
  virtual void reschedule() = 0;
};

class Ldr_TimerManager final : public Ldr_TimerSite {
 public:
  explicit Ldr_TimerManager(std::string name);
  // Stops delivery to this thread, then ends the timer thread (waiting up to
  // 10000 ms for it).
  ~Ldr_TimerManager() override;
  Ldr_TimerManager(const Ldr_TimerManager&) = delete;
  Ldr_TimerManager& operator=(const Ldr_TimerManager&) = delete;

  // Starts the timer thread and waits for it; on the owning apartment's thread.
  void init();
  // A new, stopped timer of this manager.
  std::unique_ptr<KsTimer> createTimer();

  void setTimer(Ldr_Timer& timer, bool on) override;
  void reschedule() override;

  const std::string& name() const { return name_; }

 private:
  friend Ldr_TimerManager& timerManager();

  std::string name_;
  // On the owning apartment: where the timer thread sends due timers.
  std::unique_ptr<CallQueueImpl> queue_;
  std::unique_ptr<ApartmentProxy> timerApartment_;
  // Shared with the timer apartment, which runs it: whichever side ends last
  // deletes it, so neither a late call on the timer thread nor a late
  // dispatch here meets a deleted object.
  std::shared_ptr<Ldr_TimerManagerThread> thread_;
  ThreadContext* threadContext_ = nullptr;
};

// The calling thread's manager, created and started on first use; the thread
// must run an apartment.
Ldr_TimerManager& timerManager();

// A periodic timer of a timer manager. Owned by its creator; start, stop,
// fire and the destructor run on the manager's thread.
class Ldr_Timer final : public KsTimer {
 public:
  explicit Ldr_Timer(Ldr_TimerSite& site);
  // Stops the timer when it runs.
  ~Ldr_Timer() override;
  Ldr_Timer(const Ldr_Timer&) = delete;
  Ldr_Timer& operator=(const Ldr_Timer&) = delete;

  // A period of 0 ms would never let the schedule end: it is taken as 1 ms.
  int start(KsTimerCallback* callback, std::uint32_t periodMs) override;
  void stop() override;

  // Runs the callback for the tick due at `scheduled` (FILETIME units) unless
  // the timer is firing already or fired that very tick.
  void fire(std::int64_t scheduled);

  // Read by the timer thread while the timer is registered.
  std::int64_t period() const { return period_.load(std::memory_order_relaxed); }
  std::int64_t lastFired() const { return lastFired_; }

 private:
  // 100-ns units; 10 ms until the first start.
  std::atomic<std::int64_t> period_{100000};
  Ldr_TimerSite& site_;
  KsTimerCallback* callback_ = nullptr;
  bool active_ = false;
  bool firing_ = false;
  // Set while the callback runs: the callback may delete this timer.
  bool* destroyed_ = nullptr;
  // The due time of the last tick whose callback ran; 0 before the first.
  std::int64_t lastFired_ = 0;
};

}  // namespace ks
