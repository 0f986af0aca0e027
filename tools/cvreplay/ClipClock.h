// Timers that run on a clip's time instead of the wall clock: the replay
// moves the clock to each frame's sample time before the frame is
// analysed, and every timer due by then fires, in the order it fell due.
// So a replay gives the same records however fast it runs.
//
// Owned by the replay, which keeps it alive longer than every timer it
// made; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kscore/base/ExecutionModel.h"

namespace ks::tools {

class ClipClock {
 public:
  // A new timer on this clock.
  std::unique_ptr<KsTimer> newTimer();
  // Moves the clock to `time` (100-ns units) and fires what falls due.
  void advanceTo(std::int64_t time);
  std::int64_t now() const { return now_; }

 private:
  class Timer;
  friend class Timer;

  std::int64_t now_ = 0;
  std::vector<Timer*> timers_;
};

}  // namespace ks::tools
