// Giving the memory the heap holds free back to the system. The allocator
// keeps what a burst of work freed for the next burst, for good unless told
// otherwise: a server that served a crowd once would hold the crowd's
// memory while it serves a few. Giving back walks the heap, and so does
// reading what it holds in use, so both belong where what was held fell,
// not in every release. Any thread; a `HeapFall` is its owner's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace ks::win {

void GiveBackFreeMemory();

// For a server that serves on one thread: the allocator keeps one arena
// for all threads instead of one for each thread that allocates at once
// (up to eight a core), whose freed memory it keeps apart and gives back
// late if ever. Threads that allocate at once then take turns, which the
// serving thread's rounds hardly ever meet. Called first in the program,
// before any thread; MALLOC_ARENA_MAX in the environment says otherwise.
void ServeFromOneHeapArena();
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
// What ReadHeapUse answers from now on, for tests; an empty function
// gives the system's answer again.
void SetHeapUseForTests(std::function<std::optional<HeapUse>()> read);

// The bytes the heap handed out and has not had back, as its allocator
// counts them: the sanitizer's count in a sanitized build (cheap), else
// the allocator's, which walks the free lists of every arena. Always the
// process's own, whatever ReadHeapUse was told to answer; none where
// neither can be read.
std::optional<std::size_t> HeapBytesInUse();

// Whether what the heap holds in use fell far enough from its peak since
// memory last went back for giving back to be worth its walk of the heap.
// The peak is read from what the process holds resident: a page the heap
// used stays resident until it is given back, so the resident memory
// beyond what the process holds apart from the heap (its code, its
// threads' stacks) is the most the heap held since. What lies apart is
// never more than what is resident beyond the heap's use, nor, before
// memory first went back, less than what is resident beyond all the heap
// took from the system. A give-back that freed little shows that what is
// left is not the heap's to give: from then on it counts as apart. So a
// fall gives back once, or twice where other threads freed more while
// the first give-back ran.
class HeapFall {
 public:
  // The least fall worth giving back: clients that come and go one at a
  // time free what the next ones take again at once, and a give-back would
  // cost each of them the walk.
  static constexpr std::size_t kLeastFallBytes = std::size_t{16} << 20;

  // Whether `now` is a fall: in use at most half the peak, and at least
  // kLeastFallBytes below it.
  bool fell(const HeapUse& now);
  // Memory went back: the heap's use was `before`, and is `after`.
  void wentBack(const HeapUse& before, const HeapUse& after);

 private:
  static std::size_t beyond(std::size_t resident, std::size_t heap) { return resident - std::min(resident, heap); }

  std::optional<std::size_t> apartFromHeap_;
};

}  // namespace ks::win
