#include "tools/cvreplay/ClipClock.h"

#include <algorithm>

namespace ks::tools {
namespace {
constexpr std::int64_t kUnitsPerMs = 10000;
}  // namespace

class ClipClock::Timer final : public KsTimer {
 public:
  explicit Timer(ClipClock& clock) : clock_(clock) { clock_.timers_.push_back(this); }
  ~Timer() override { std::erase(clock_.timers_, this); }

  int start(KsTimerCallback* callback, std::uint32_t periodMs) override {
    callback_ = callback;
    period_ = std::max<std::int64_t>(1, periodMs) * kUnitsPerMs;
    due_ = clock_.now_ + period_;
    return 1;
  }
  void stop() override { callback_ = nullptr; }

  KsTimerCallback* callback_ = nullptr;
  std::int64_t period_ = 0;
  std::int64_t due_ = 0;

 private:
  ClipClock& clock_;
};

std::unique_ptr<KsTimer> ClipClock::newTimer() { return std::make_unique<Timer>(*this); }

void ClipClock::advanceTo(std::int64_t time) {
  now_ = std::max(now_, time);
  for (;;) {
    Timer* next = nullptr;
    for (Timer* t : timers_)
      if (t->callback_ && t->due_ <= now_ && (!next || t->due_ < next->due_)) next = t;
    if (!next) return;
    // Expiries missed while the clock jumped come as one, as a window
    // timer's do; the callback may stop or restart the timer.
    next->due_ = now_ + next->period_;
    next->callback_->onTimer(*next);
  }
}

}  // namespace ks::tools
