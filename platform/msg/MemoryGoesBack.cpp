#include "platform/msg/MemoryGoesBack.h"

#include <chrono>
#include <optional>

#include "platform/base/FreeMemory.h"
#include "platform/msg/NextRound.h"

namespace ks::win {
namespace {

constexpr UINT kHeapReadGapMs = 250;

class MemoryGoesBack {
 public:
  void letGo() {
    readingsOwed_ = 2;
    askForReading();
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
    lastRead_ = std::chrono::steady_clock::now();
    if (readingsOwed_ > 0) --readingsOwed_;
    if (const std::optional<HeapUse> now = ReadHeapUse(); now && fall_.fell(*now)) {
      GiveBackFreeMemory();
      if (const std::optional<HeapUse> after = ReadHeapUse()) fall_.wentBack(*now, *after);
    }
    if (readingsOwed_ > 0) reading_.askAfter(kHeapReadGapMs);
  }

  HeapFall fall_;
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
