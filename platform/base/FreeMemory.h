// Giving the memory the heap holds free back to the system. The allocator
// keeps what a burst of work freed for the next burst, for good unless told
// otherwise: a server that served a crowd once would hold the crowd's
// memory while it serves a few. Giving back walks the heap, so it belongs
// where a burst ended, not in every release. Any thread.
#pragma once

#include <cstdint>

namespace ks::win {

void GiveBackFreeMemory();
// How many times this process gave memory back: what a test can see of it
// whatever allocator runs under it.
std::uint64_t FreeMemoryGiveBacks();

}  // namespace ks::win
