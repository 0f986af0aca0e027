#include "platform/base/FreeMemory.h"

#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_SANITIZER_HEAP 1
#endif
#endif
#if defined(KS_SANITIZER_HEAP)
#include <sanitizer/allocator_interface.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace ks::win {
namespace {

std::atomic<std::uint64_t> gGiveBacks{0};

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

std::optional<HeapUse> systemHeapUse() {
  if (!kHeapReadable) return std::nullopt;
  const std::optional<std::size_t> resident = residentBytes();
  if (!resident) return std::nullopt;
  const struct mallinfo2 info = ::mallinfo2();
  // Blocks the allocator mapped on their own are in use until freed, and
  // resident like the rest.
  return HeapUse{info.uordblks + info.hblkhd, info.arena + info.hblkhd, *resident};
}

}  // namespace

void ServeFromOneHeapArena() {
  if (!kHeapReadable || std::getenv("MALLOC_ARENA_MAX")) return;
  ::mallopt(M_ARENA_MAX, 1);
}

void GiveBackFreeMemory() {
  ::malloc_trim(0);
  ++gGiveBacks;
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
  return __sanitizer_get_current_allocated_bytes();
#else
  if (!kHeapReadable) return std::nullopt;
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

bool HeapFall::fell(const HeapUse& now) {
  const std::size_t apart =
      std::min(apartFromHeap_.value_or(beyond(now.resident, now.held)), beyond(now.resident, now.inUse));
  apartFromHeap_ = apart;
  const std::size_t peak = beyond(now.resident, apart);
  return now.inUse <= peak / 2 && peak - now.inUse >= kLeastFallBytes;
}

void HeapFall::wentBack(const HeapUse& before, const HeapUse& after) {
  if (beyond(before.resident, after.resident) < kLeastFallBytes)
    apartFromHeap_ = beyond(after.resident, after.inUse);
}

}  // namespace ks::win
