#include "platform/base/FreeMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_SANITIZER_HEAP 1
#endif
#endif
#if defined(KS_SANITIZER_HEAP)
// Both compilers' AddressSanitizer runtimes export it, while Debian's g++
// ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/base/RoundBudget.h"

namespace ks::win {
namespace {

std::atomic<std::uint64_t> gGiveBacks{0};
// What give-backs under way hold of the heap's holes: in use to the
// allocator, held for nobody, so no reading of the heap counts it.
std::atomic<std::size_t> gTakenBytes{0};

std::size_t lessTaken(std::size_t inUse) { return inUse - std::min(inUse, gTakenBytes.load()); }
// The blocks a give-back takes, largest first: from 1 MiB a 4-KiB page
// less each time down to kOwnMappingBytes, then a KiB less each time down
// to two pages, the least that always holds a whole one. A hole's first
// and last pages are shared with the blocks in use on either side, but
// every block taken keeps the page its allocator's words are on, and so
// does what a block leaves of its hole where it crosses a page's edge. So
// a hole is best taken in one block, and as nearly whole as can be: after
// a crowd of clients, much of what stays free lies in thousands of small
// holes between blocks still in use, and halving blocks took each in two
// or three and left a page of it in two. A request a word short of whole
// KiB is given exactly those, so a block leaves less than a step of its
// hole; the allocator gives the smallest hole that fits, so each size gets
// the holes the larger sizes left. The larger blocks step by pages: where
// no hole holds one the allocator maps it on its own, a pair of calls to
// the system each time, and the few holes that large lose less by a page.
// No block is larger than a slice can give back well within a round.
constexpr std::size_t kTakenLargestBytes = std::size_t{1} << 20;
constexpr std::size_t kTakenLargeStepBytes = 4096;
constexpr std::size_t kTakenStepBytes = 1024;
constexpr std::size_t kTakenLeastBytes = 8192;
constexpr std::size_t kTakenLargePasses = (kTakenLargestBytes - kOwnMappingBytes) / kTakenLargeStepBytes;
constexpr std::size_t kTakenBlockPasses =
    kTakenLargePasses + (kOwnMappingBytes - kTakenLeastBytes) / kTakenStepBytes + 1;
constexpr std::size_t takenBlockBytes(std::size_t pass) {
  const std::size_t bytes = pass < kTakenLargePasses
                                ? kTakenLargestBytes - pass * kTakenLargeStepBytes
                                : kOwnMappingBytes - (pass - kTakenLargePasses) * kTakenStepBytes;
  return bytes - sizeof(std::size_t);
}
static_assert(takenBlockBytes(kTakenLargePasses - 1) == kOwnMappingBytes + kTakenLargeStepBytes - sizeof(std::size_t));
static_assert(takenBlockBytes(kTakenLargePasses) == kOwnMappingBytes - sizeof(std::size_t));
static_assert(takenBlockBytes(kTakenBlockPasses - 1) == kTakenLeastBytes - sizeof(std::size_t));
constexpr std::size_t kSanitizedGiveBackBytes = std::size_t{4} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapReadable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kHeapReadable = false;
#else
constexpr bool kHeapReadable = true;
#endif
#else
constexpr bool kHeapReadable = true;
#endif

struct Seam {
  std::mutex mutex;
  std::function<std::optional<HeapUse>()> read;
};

Seam& seam() {
  static Seam* s = new Seam;  // read by whatever runs last at exit
  return *s;
}

std::optional<std::size_t> residentBytes() {
  // Its second field is the resident size, in pages.
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return std::nullopt;
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
  std::fclose(f);
  if (!read) return std::nullopt;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Where the heap the process grows at its data's end begins, the main
// arena's, which serves the main thread and every thread of a process
// serving from one arena: the same for the process's life once it has
// one. None before the heap first grew.
std::optional<std::uintptr_t> heapStart() {
  static std::atomic<std::uintptr_t> known{0};
  if (const std::uintptr_t start = known.load()) return start;
  std::FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return std::nullopt;
  std::optional<std::uintptr_t> found;
  char line[512];
  unsigned long long from = 0;
  constexpr std::string_view kHeap = " [heap]\n";
  while (!found && std::fgets(line, sizeof line, f))
    if (std::string_view(line).ends_with(kHeap) && std::sscanf(line, "%llx-", &from) == 1) found = from;
  std::fclose(f);
  if (found) known = *found;
  return found;
}

std::optional<HeapUse> systemHeapUse() {
  if (!kHeapReadable) return std::nullopt;
  const std::optional<std::size_t> resident = residentBytes();
  if (!resident) return std::nullopt;
  const struct mallinfo2 info = ::mallinfo2();
  // Blocks the allocator mapped on their own are in use until freed, and
  // resident like the rest.
  return HeapUse{lessTaken(info.uordblks + info.hblkhd), info.arena + info.hblkhd, *resident};
}

}  // namespace

void ServeFromOneHeapArena() {
  if (!kHeapReadable) return;
  if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 1);
  // Fixed, the threshold no longer follows the largest block freed: one
  // record's 32 MiB body would otherwise keep every later large buffer in
  // the heap, where only a give-back of the whole heap finds it.
  if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
  if (!std::getenv("MALLOC_TRIM_THRESHOLD_")) ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTopKeptBytes));
}

FreeMemoryGiveBack::FreeMemoryGiveBack(const HeapUse& now) : free_(now.held - std::min(now.held, now.inUse)) {
  // Only a block inside the heap as it is now comes from a hole: the heap
  // grew for any other, or the allocator mapped it on its own, whatever
  // the size it maps from. None inside a heap that cannot be found.
  if (kHeapReadable) {
    heapEnd_ = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    heapStart_ = heapStart().value_or(heapEnd_);
    // A block too large for the thread's own cache of small blocks comes
    // from the arena that serves the thread: where that is not this heap,
    // no block of it ever will be, and the passes would all be for nothing.
    void* const probe = std::malloc(kTakenLeastBytes);
    if (!inHeap(probe, kTakenLeastBytes)) free_ = 0;
    std::free(probe);
  } else {
    // A sanitizer's allocator gives nothing back this way: the slices only
    // walk a few blocks, as a test's.
    free_ = std::min(free_, kSanitizedGiveBackBytes);
  }
}

bool FreeMemoryGiveBack::inHeap(const void* block, std::size_t size) const {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  return block && (!kHeapReadable || (at >= heapStart_ && at + size <= heapEnd_));
}

FreeMemoryGiveBack::~FreeMemoryGiveBack() {
  while (!taken_.empty()) letGoOfLast();
}

void FreeMemoryGiveBack::letGoOfLast() {
  const auto [block, bytes] = taken_.back();
  taken_.pop_back();
  std::free(block);
  gTakenBytes -= bytes;
}

bool FreeMemoryGiveBack::slice(std::chrono::nanoseconds budget) {
  const RoundBudget round(budget);
  do {
    if (done_) return true;
    if (taking_)
      take();
    else if (!taken_.empty())
      letGoOfLast();
    else {
      done_ = true;
      ++gGiveBacks;
    }
  } while (!round.spent());
  return done_;
}

void FreeMemoryGiveBack::take() {
  if (bytes_ >= free_) {
    taking_ = false;
    return;
  }
  const std::size_t size = takenBlockBytes(pass_);
  void* const block = std::malloc(size);
  if (!inHeap(block, size)) {
    // No hole that large is left.
    std::free(block);
    taking_ = ++pass_ < kTakenBlockPasses;
    return;
  }
  taken_.emplace_back(block, size);
  gTakenBytes += size;
  bytes_ += size;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

std::uint64_t FreeMemoryGiveBacks() { return gGiveBacks.load(); }

std::optional<HeapUse> ReadHeapUse() {
  {
    Seam& s = seam();
    std::lock_guard lock(s.mutex);
    if (s.read) return s.read();
  }
  return systemHeapUse();
}

void SetHeapUseForTests(std::function<std::optional<HeapUse>()> read) {
  Seam& s = seam();
  std::lock_guard lock(s.mutex);
  s.read = std::move(read);
}

std::optional<std::size_t> HeapBytesInUse() {
#if defined(KS_SANITIZER_HEAP)
  return lessTaken(__sanitizer_get_current_allocated_bytes());
#else
  if (!kHeapReadable) return std::nullopt;
  const struct mallinfo2 info = ::mallinfo2();
  return lessTaken(info.uordblks + info.hblkhd);
#endif
}

namespace {

struct Readings {
  std::mutex mutex;
  HeapCount last;
  bool read = false;
  std::atomic<bool> reading{false};
};

Readings& readings() {
  static Readings* r = new Readings;  // read by whatever runs last at exit
  return *r;
}

// One walk of the heap for both counts where they are the same walk: the
// allocator's count is the heap's use in use, unless a test says what the
// use is.
HeapCount readBoth() {
  HeapCount c;
  const auto began = std::chrono::steady_clock::now();
  c.use = ReadHeapUse();
  {
    Seam& s = seam();
    std::lock_guard lock(s.mutex);
#if defined(KS_SANITIZER_HEAP)
    c.inUse = HeapBytesInUse();
#else
    c.inUse = c.use && !s.read ? std::optional<std::size_t>(c.use->inUse) : HeapBytesInUse();
#endif
  }
  c.at = std::chrono::steady_clock::now();
  c.took = c.at - began;
  c.next = c.at + std::max<std::chrono::nanoseconds>(kHeapReadLeastGap, c.took * kHeapReadShare);
  return c;
}

HeapCount readWithin(bool whateverTheBudget) {
  Readings& r = readings();
  {
    std::lock_guard lock(r.mutex);
    if (r.read && !whateverTheBudget && std::chrono::steady_clock::now() < r.last.next) return r.last;
  }
  // One thread reads at a time; the others judge by the last reading, and
  // read themselves only where there is none yet.
  const bool mine = !r.reading.exchange(true);
  if (!mine && !whateverTheBudget) {
    std::lock_guard lock(r.mutex);
    if (r.read) return r.last;
  }
  const HeapCount c = readBoth();
  std::lock_guard lock(r.mutex);
  if (!r.read || c.at > r.last.at) r.last = c;
  r.read = true;
  if (mine) r.reading = false;
  return c;
}

}  // namespace

HeapCount ReadHeapCount() { return readWithin(false); }

HeapCount ReadHeapCountNow() { return readWithin(true); }

bool HeapFall::fell(const HeapUse& now) {
  if (learned_ && now.inUse <= learned_->inUse / 2) {
    apartFromHeap_ = learned_->apartBefore;
    learned_.reset();
  }
  const std::size_t apart =
      std::min(apartFromHeap_.value_or(beyond(now.resident, now.held)), beyond(now.resident, now.inUse));
  apartFromHeap_ = apart;
  const std::size_t peak = beyond(now.resident, apart);
  return now.inUse <= peak / 2 && peak - now.inUse >= leastFall_;
}

void HeapFall::wentBack(const HeapUse& before, const HeapUse& after) {
  const std::size_t apart = apartFromHeap_.value_or(beyond(before.resident, before.held));
  const std::size_t fall = beyond(beyond(before.resident, apart), before.inUse);
  // Little is less than the least fall this give-back was let run for: one
  // after a crowd's that freed what it may (the crowd's last objects) did
  // not find the rest stuck, which may still join as those go.
  const std::size_t little = leastFall_;
  leastFall_ = fall >= kCrowdFallBytes ? kLeastFallAfterCrowdBytes : kLeastFallBytes;
  if (beyond(before.resident, after.resident) >= little) return;
  if (!learned_) learned_.emplace(Learned{apart, 0});
  learned_->inUse = after.inUse;
  apartFromHeap_ = beyond(after.resident, after.inUse);
}

}  // namespace ks::win
