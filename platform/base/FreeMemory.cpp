#include "platform/base/FreeMemory.h"

#include <malloc.h>

#include <atomic>

namespace ks::win {
namespace {

std::atomic<std::uint64_t> gGiveBacks{0};

}  // namespace

void GiveBackFreeMemory() {
  ::malloc_trim(0);
  ++gGiveBacks;
}

std::uint64_t FreeMemoryGiveBacks() { return gGiveBacks.load(); }

}  // namespace ks::win
