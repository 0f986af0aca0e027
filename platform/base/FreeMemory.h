// Giving the memory the heap holds free back to the system. The allocator
// keeps what a burst of work freed for the next burst, for good unless told
// otherwise: a server that served a crowd once would hold the crowd's
// memory while it serves a few. Giving back walks the heap, and so does
// reading what it holds in use, so both belong where what was held fell,
// not in every release. Any thread; a `HeapFall` is its owner's.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ks::win {

// For a server that serves on one thread: the allocator keeps one arena
// for all threads instead of one for each thread that allocates at once
// (up to eight a core), whose freed memory it keeps apart and gives back
// late if ever. Threads that allocate at once then take turns, which the
// serving thread's rounds hardly ever meet. And what a peer can make large
// (a record's body, a picture, a read buffer) goes back as it is freed, in
// pieces as small as the frees, rather than in one give-back of the whole
// heap: blocks of kOwnMappingBytes or more are mapped on their own, and
// the heap's top goes back once more than kTopKeptBytes of it is free.
// Called first in the program, before any thread; MALLOC_ARENA_MAX in the
// environment says otherwise.
void ServeFromOneHeapArena();
inline constexpr std::size_t kOwnMappingBytes = std::size_t{128} << 10;
inline constexpr std::size_t kTopKeptBytes = std::size_t{1} << 20;
// How many times this process gave memory back: what a test can see of it
// whatever allocator runs under it.
std::uint64_t FreeMemoryGiveBacks();

// What the heap holds, in bytes, as the process sees it.
struct HeapUse {
  std::size_t inUse = 0;     // handed out and not yet freed
  std::size_t held = 0;      // taken from the system, in use or free
  std::size_t resident = 0;  // the whole process's memory in RAM
};
// The heap's use now; none where it cannot be read (a sanitizer's
// allocator keeps its own books), unless a test said what to answer.
std::optional<HeapUse> ReadHeapUse();
// One give-back of what the heap holds free, cut in slices for a thread
// that must return to serve others. The allocator's own give-back walks
// every free block and asks the system to take back each one's pages in
// one piece, holding every thread's allocations meanwhile: seconds for a
// gigabyte of small blocks with holes. So the holes are taken from the
// allocator instead, a block at a time, and the pages inside each given to
// the system: large blocks until no hole that large is left (a block lies
// outside the heap as it was when the give-back began), then smaller
// ones, each hole in as few as its size allows. Then all are handed back,
// free and taking no memory until used. The holes are those of the heap
// the process grows at its data's end, which serves its main thread, or
// every thread where it serves from one arena: a thread another arena
// serves gives nothing back. A slice ends once its budget is spent; the
// give-back ends once every block went back, or once it took as much as
// was free when it began. What it holds meanwhile is nobody's: ReadHeapUse
// and HeapBytesInUse leave it out, or a server judging charges by its heap
// would refuse them while it gives memory back. Owned by the thread that
// slices it.
class FreeMemoryGiveBack {
 public:
  // `now`: the heap's use as just read.
  explicit FreeMemoryGiveBack(const HeapUse& now);
  ~FreeMemoryGiveBack();
  FreeMemoryGiveBack(const FreeMemoryGiveBack&) = delete;
  FreeMemoryGiveBack& operator=(const FreeMemoryGiveBack&) = delete;

  // Gives back for about `budget`, a block at least; whether it is done.
  bool slice(std::chrono::nanoseconds budget);

 private:
  // Takes the next block from a hole and gives its pages to the system.
  void take();
  void letGoOfLast();
  // Whether `block` came from a hole: the heap as it was when the
  // give-back began holds all of it.
  bool inHeap(const void* block, std::size_t size) const;

  // Each block and its size.
  std::vector<std::pair<void*, std::size_t>> taken_;
  std::size_t free_ = 0;
  std::size_t bytes_ = 0;
  std::size_t pass_ = 0;
  std::uintptr_t heapStart_ = 0;
  std::uintptr_t heapEnd_ = 0;
  bool taking_ = true;
  bool done_ = false;
};

// What ReadHeapUse answers from now on, for tests; an empty function
// gives the system's answer again.
void SetHeapUseForTests(std::function<std::optional<HeapUse>()> read);

// The bytes the heap handed out and has not had back, as its allocator
// counts them: the sanitizer's count in a sanitized build (cheap), else
// the allocator's, which walks the free lists of every arena. Always the
// process's own, whatever ReadHeapUse was told to answer; none where
// neither can be read.
std::optional<std::size_t> HeapBytesInUse();

// The heap as read for judging it, by whoever reads it: the allocator's
// count of bytes in use (HeapBytesInUse) and the heap's use (ReadHeapUse),
// each where it can be read, and when the reading ended.
struct HeapCount {
  std::optional<std::size_t> inUse;
  std::optional<HeapUse> use;
  std::chrono::steady_clock::time_point at{};
  std::chrono::nanoseconds took{0};
  // When the budget lets the heap be read again.
  std::chrono::steady_clock::time_point next{};
};
// Every reading of the heap the process takes to judge it (its ledger's
// judgement of charges, its give-back's judgement of a fall) shares one
// time budget: a reading walks the free lists of every arena under their
// locks, holding every thread that allocates meanwhile (some 40 ms of a
// heap of 200 MiB in 200,000 holes). The heap is read again only once the
// last reading is older than kHeapReadLeastGap and than kHeapReadShare
// times what it took; until then the last reading is answered, and while
// one thread reads, the others get the last. So readings take at most one
// part in kHeapReadShare of the time. Any thread.
inline constexpr std::chrono::milliseconds kHeapReadLeastGap{100};
inline constexpr std::int64_t kHeapReadShare = 100;
HeapCount ReadHeapCount();
// The heap read now, whatever the budget (a report an operator asked for,
// a test), and counted in it: the readings after it wait their turn.
HeapCount ReadHeapCountNow();

// Whether what the heap holds in use fell far enough from its peak since
// memory last went back for giving back to be worth its walk of the heap.
// The peak is read from what the process holds resident: a page the heap
// used stays resident until it is given back, so the resident memory
// beyond what the process holds apart from the heap (its code, its
// threads' stacks) is the most the heap held since. What lies apart is
// never more than what is resident beyond the heap's use, nor, before
// memory first went back, less than what is resident beyond all the heap
// took from the system. A give-back that freed little (less than the least
// fall it ran for) shows that what is left is not the heap's to give:
// from then on it counts as apart, until
// what the heap holds in use halves again, when the holes the give-back
// could not take (too small, between blocks still in use) may have joined
// into ones it can. So a fall gives back once, or twice where other
// threads freed more while or after the first give-back ran, or where a
// crowd's last objects went after it.
class HeapFall {
 public:
  // The least fall worth giving back: clients that come and go one at a
  // time free what the next ones take again at once, and a give-back would
  // cost each of them the walk.
  static constexpr std::size_t kLeastFallBytes = std::size_t{16} << 20;
  // Yet what a crowd's last objects free after memory went back for the
  // crowd (a fall of kCrowdFallBytes or more) is the crowd's, not a
  // client's that comes and goes: a server that kept it would hold that
  // much more than before the crowd came, for good. So the next fall after
  // a crowd's may be as small as kLeastFallAfterCrowdBytes, once.
  static constexpr std::size_t kCrowdFallBytes = 2 * kLeastFallBytes;
  static constexpr std::size_t kLeastFallAfterCrowdBytes = kLeastFallBytes / 2;

  // Whether `now` is a fall: in use at most half the peak, and at least
  // the least fall below it.
  bool fell(const HeapUse& now);
  // Memory went back: the heap's use was `before`, and is `after`.
  void wentBack(const HeapUse& before, const HeapUse& after);

 private:
  static std::size_t beyond(std::size_t resident, std::size_t heap) { return resident - std::min(resident, heap); }

  std::optional<std::size_t> apartFromHeap_;
  std::size_t leastFall_ = kLeastFallBytes;
  // Since a give-back that freed little: what was apart before it, and
  // what the heap held in use after it.
  struct Learned {
    std::size_t apartBefore;
    std::size_t inUse;
  };
  std::optional<Learned> learned_;
};

}  // namespace ks::win
