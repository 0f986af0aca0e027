#include "platform/msg/MemoryGoesBack.h"

#include <chrono>
#include <optional>

#include "platform/base/FreeMemory.h"
#include "platform/base/RoundBudget.h"
#include "platform/msg/NextRound.h"

namespace ks::win {
namespace {

constexpr UINT kHeapReadGapMs = 250;

class MemoryGoesBack {
 public:
  void letGo() {
    readingsOwed_ = 2;
    if (!givingBack_) askForReading();
  }

 private:
  void askForReading() {
    const auto sinceLast = std::chrono::steady_clock::now() - lastRead_;
    if (sinceLast >= std::chrono::milliseconds(kHeapReadGapMs) ? reading_.ask() : reading_.askAfter(kHeapReadGapMs))
      return;
    // No round to put it off to: read now rather than never.
    read();
  }
  void read() {
    if (givingBack_) return giveBack();
    lastRead_ = std::chrono::steady_clock::now();
    if (readingsOwed_ > 0) --readingsOwed_;
    if (const std::optional<HeapUse> now = ReadHeapUse(); now && fall_.fell(*now)) {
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
    if (const std::optional<HeapUse> after = ReadHeapUse()) fall_.wentBack(before_, *after);
    lastRead_ = std::chrono::steady_clock::now();
    if (readingsOwed_ > 0) reading_.askAfter(kHeapReadGapMs);
  }

  HeapFall fall_;
  HeapUse before_;
  std::optional<FreeMemoryGiveBack> givingBack_;
  int readingsOwed_ = 0;
  std::chrono::steady_clock::time_point lastRead_{};
  NextRound reading_{[this] { read(); }};
};

}  // namespace

void MemoryLetGo() {
  thread_local MemoryGoesBack memory;
  memory.letGo();
}

}  // namespace ks::win
