#include "platform/com/HeapGauge.h"

#include <fcntl.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

#include "platform/base/FreeMemory.h"
#include "platform/com/Ledger.h"
#include "platform/msg/Msg.h"

// Locking: one lock guards the last reading; the heap is read outside it,
// by one thread at a time, while the others judge by the last reading.

namespace ks::com {
namespace {

std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Gauge {
  std::mutex mutex;
  std::optional<std::int64_t> start;
  std::optional<HeapReading> last;
  std::int64_t readAtNs = 0;
  std::int64_t nextReadNs = 0;
  std::atomic<std::int64_t> readNs{0};
  std::atomic<bool> reading{false};

  // Reads the heap, unless another thread is reading it.
  void read(bool settingTheStart) {
    if (reading.exchange(true)) return;
    const std::int64_t began = monotonicNs();
    const std::optional<std::size_t> inUse = win::HeapBytesInUse();
    const std::int64_t ended = monotonicNs();
    {
      std::lock_guard lock(mutex);
      if (inUse) {
        const auto bytes = static_cast<std::int64_t>(*inUse);
        if (settingTheStart && !start) start = bytes;
        last = HeapReading{bytes, start.value_or(bytes)};
      }
      readAtNs = ended;
      readNs = ended - began;
      nextReadNs = ended + std::max(HeapGauge::kLeastGapMs * 1000000, (ended - began) * HeapGauge::kTimeShare);
    }
    reading = false;
  }
};

Gauge& gauge() {
  // Never destroyed: charges may be taken while the program exits.
  static Gauge* g = new Gauge;
  return *g;
}

log4cplus::Logger& heapLogger() {
  static log4cplus::Logger* logger = new log4cplus::Logger(log4cplus::Logger::getInstance("Kestrin.Platform.Com"));
  return *logger;
}

}  // namespace

void HeapGauge::clientConnects() {
  Gauge& g = gauge();
  {
    std::lock_guard lock(g.mutex);
    if (g.start) return;
  }
  g.read(true);
}

std::optional<HeapReading> HeapGauge::reading() {
  Gauge& g = gauge();
  {
    std::lock_guard lock(g.mutex);
    if (!g.start) return std::nullopt;
    if (monotonicNs() < g.nextReadNs) return g.last;
  }
  g.read(false);
  std::lock_guard lock(g.mutex);
  return g.last;
}

std::optional<HeapReading> HeapGauge::readNow() {
  Gauge& g = gauge();
  g.read(false);
  std::lock_guard lock(g.mutex);
  return g.last;
}

std::int64_t HeapGauge::lastReadNs() { return gauge().readNs.load(); }

void logMemory() {
  const std::optional<HeapReading> heap = HeapGauge::readNow();
  const Cost held = ledgerTotal();
  LOG4CPLUS_INFO(heapLogger(), "com: memory: heap "
                                   << (heap ? std::to_string(heap->inUse) + " bytes in use, " +
                                                  std::to_string(heap->fromStart()) + " from the start"
                                            : std::string("not readable"))
                                   << "; ledger " << held.bytes << " bytes, " << held.descriptors << " descriptors, "
                                   << ledgerClients() << " clients");
}

namespace {

// The pipe the signal writes to and the loop watches, made once.
int gReportPipe[2] = {-1, -1};

void onReportSignal(int) {
  const int saved = errno;
  const unsigned char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(gReportPipe[1], &b, 1);
  errno = saved;
}

bool reportPipe() {
  static const bool made = [] {
    if (::pipe2(gReportPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = &onReportSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGUSR1, &sa, nullptr) == 0;
  }();
  return made;
}

}  // namespace

MemoryReportSignal::MemoryReportSignal() {
  if (!reportPipe()) return;
  watch_ = win::WatchFd(gReportPipe[0], EPOLLIN, [](std::uint32_t) {
    // Signals that came together are one report.
    unsigned char drained[64];
    bool any = false;
    while (::read(gReportPipe[0], drained, sizeof drained) > 0) any = true;
    if (any) logMemory();
  });
}

MemoryReportSignal::~MemoryReportSignal() {
  if (watch_) win::UnwatchFd(watch_);
}

}  // namespace ks::com
