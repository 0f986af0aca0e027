#include "platform/msg/MemoryGoesBack.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/base/FreeMemory.h"
#include "platform/base/RoundBudget.h"
#include "platform/msg/NextRound.h"

namespace ks::win {
namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT kHeapReadGapMs = 250;

// The milliseconds from now until `when`, at least one.
UINT msUntil(Clock::time_point when) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<UINT>(std::clamp<long long>(ms, 1, 60 * 1000));
}

class MemoryGoesBack {
 public:
  void letGo() {
    letGoAt_ = Clock::now();
    readingsOwed_ = 2;
    if (!givingBack_) askForReading();
  }

 private:
  void askForReading() {
    const auto sinceLast = Clock::now() - lastRead_;
    if (sinceLast >= std::chrono::milliseconds(kHeapReadGapMs) ? reading_.ask() : reading_.askAfter(kHeapReadGapMs))
      return;
    // No round to put it off to: read now rather than never.
    read();
  }
  // The heap as the shared budget lets it be read (ReadHeapCount): a
  // reading older than what it must show (what was let go, a give-back's
  // end) is asked for again once the budget allows; none then.
  std::optional<HeapUse> readingSince(Clock::time_point since) {
    const HeapCount count = ReadHeapCount();
    if (count.at >= since) return count.use;
    if (!reading_.askAfter(msUntil(count.next))) return ReadHeapCountNow().use;
    return std::nullopt;
  }
  void read() {
    if (givingBack_) return giveBack();
    if (wentBackAt_) return judgeGiveBack();
    const std::optional<HeapUse> now = readingSince(letGoAt_);
    if (!now) return;
    lastRead_ = Clock::now();
    if (readingsOwed_ > 0) --readingsOwed_;
    if (fall_.fell(*now)) {
      before_ = *now;
      givingBack_.emplace(*now);
      return giveBack();
    }
    if (readingsOwed_ > 0) reading_.askAfter(kHeapReadGapMs);
  }
  // A slice a round, until it is done.
  void giveBack() {
    while (!givingBack_->slice(RoundBudget::kRound))
      if (reading_.ask()) return;
    givingBack_.reset();
    wentBackAt_ = Clock::now();
    judgeGiveBack();
  }
  // What the give-back freed, by a reading after it.
  void judgeGiveBack() {
    const std::optional<HeapUse> after = readingSince(*wentBackAt_);
    if (!after) return;
    wentBackAt_.reset();
    fall_.wentBack(before_, *after);
    lastRead_ = Clock::now();
    if (readingsOwed_ > 0) reading_.askAfter(kHeapReadGapMs);
  }

  HeapFall fall_;
  HeapUse before_;
  std::optional<FreeMemoryGiveBack> givingBack_;
  std::optional<Clock::time_point> wentBackAt_;
  int readingsOwed_ = 0;
  Clock::time_point lastRead_{};
  Clock::time_point letGoAt_{};
  NextRound reading_{[this] { read(); }};
};

}  // namespace

void MemoryLetGo() {
  thread_local MemoryGoesBack memory;
  memory.letGo();
}

}  // namespace ks::win
