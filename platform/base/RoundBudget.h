// The time one round of a loop that serves an outside source (a peer's
// frames, a socket's reads) may take before it returns to the thread's
// loop, which serves the others. A count bounds a round of cheap work; this
// bounds a round of costly work, which a count alone would let run on: a
// few sources whose every item is costly would hold the thread, and every
// other client, for seconds. What a round has begun it finishes; the round
// ends after it. Each round makes its own, on the thread the round runs on.
#pragma once

#include <chrono>

namespace ks::win {

class RoundBudget {
 public:
  static constexpr std::chrono::milliseconds kRound{2};

  RoundBudget() : RoundBudget(kRound) {}
  // A round of another length: a caller that slices its work to the time
  // its own loop gives it.
  explicit RoundBudget(std::chrono::nanoseconds length) : ends_(std::chrono::steady_clock::now() + length) {}
  bool spent() const { return std::chrono::steady_clock::now() >= ends_; }

 private:
  std::chrono::steady_clock::time_point ends_;
};

}  // namespace ks::win
