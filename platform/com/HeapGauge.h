// What a server's heap holds in use, read as it serves. The ledger
// (Ledger.h) says who pays for what a client's calls make the server keep;
// the heap says how much is held. Estimates fixed when a thing is made miss
// what peers decide later (a stream's pictures, how deep a page chains
// objects, when retired objects really go, the allocator's arenas), so once
// the heap holds more than the server's total (ComServerBytes) and
// kOwnBytes beyond what it held at the start, every new charge is refused,
// whatever its estimate.
//
// The start is the heap when the first client connects: what the program
// made for itself before (its start-up script, its libraries, its logs) is
// no client's, nor is what it makes once for its first clients (its
// engine's tables, its window layer's fonts), which kOwnBytes holds. A
// reading is the allocator's count, which walks every free block of every
// arena under the arena's lock: microseconds in a tidy heap, but some 50 ms
// of a processor with 200,000 small blocks free in a heap of 200 MiB
// (bench/bench_com). So it is read when a charge asks, within the one time
// budget every reading of the heap shares (win::ReadHeapCount: the give-back's
// too), and the last reading judges meanwhile. Any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/FreeMemory.h"

namespace ks::com {

struct HeapReading {
  std::int64_t inUse = 0;  // bytes handed out and not had back
  std::int64_t start = 0;  // inUse when the first client connected
  std::int64_t fromStart() const { return inUse - start; }
};

class HeapGauge {
 public:
  // How old a reading may be and still judge a charge.
  static constexpr std::int64_t kLeastGapMs = win::kHeapReadLeastGap.count();
  // Of all the time, at most one part in this goes to reading the heap.
  static constexpr std::int64_t kTimeShare = win::kHeapReadShare;
  // What the heap may hold beyond the start and what the clients may make
  // the server keep: the program's own, made once as its first clients
  // come (a sanitized control's server made 17 MiB for a page's first
  // round of 16 controls, query queues and players, and charged 27 MiB).
  static constexpr std::int64_t kOwnBytes = 32 * 1024 * 1024;

  // A client connects: the first time, the heap now is the start.
  static void clientConnects();
  // The heap as last read, read again when that reading is old; none
  // before the first client or where the heap cannot be read.
  static std::optional<HeapReading> reading();
  // The heap now, whatever the budget, which counts it (the memory report
  // an operator asks for, a test; before the first client, the start is
  // now).
  static std::optional<HeapReading> readNow();
  // What the last reading took, in nanoseconds.
  static std::int64_t lastReadNs();
};

// The server's memory in one INFO line: "com: memory: heap H bytes in use,
// D from the start; ledger L bytes, N descriptors, C clients".
void logMemory();

// While it lives, SIGUSR1 makes the calling thread's loop log the server's
// memory (logMemory): the signal only wakes the loop, which writes the
// line. The handler stays for the process's life, doing nothing while no
// loop watches. Made on the thread whose loop serves.
class MemoryReportSignal {
 public:
  MemoryReportSignal();
  ~MemoryReportSignal();
  MemoryReportSignal(const MemoryReportSignal&) = delete;
  MemoryReportSignal& operator=(const MemoryReportSignal&) = delete;

 private:
  int watch_ = 0;
};

}  // namespace ks::com
