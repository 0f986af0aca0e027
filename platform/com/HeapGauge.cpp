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

struct Gauge {
  std::mutex mutex;
  std::optional<std::int64_t> start;
  std::atomic<std::int64_t> readNs{0};

  // The heap's count as the reading `c` gives it, from the start.
  std::optional<HeapReading> judge(const win::HeapCount& c, bool settingTheStart) {
    readNs = std::chrono::duration_cast<std::chrono::nanoseconds>(c.took).count();
    if (!c.inUse) return std::nullopt;
    const auto bytes = static_cast<std::int64_t>(*c.inUse);
    std::lock_guard lock(mutex);
    if (settingTheStart && !start) start = bytes;
    if (!start) return std::nullopt;
    return HeapReading{bytes, *start};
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
  g.judge(win::ReadHeapCountNow(), true);
}

std::optional<HeapReading> HeapGauge::reading() {
  Gauge& g = gauge();
  {
    std::lock_guard lock(g.mutex);
    if (!g.start) return std::nullopt;
  }
  return g.judge(win::ReadHeapCount(), false);
}

std::optional<HeapReading> HeapGauge::readNow() {
  Gauge& g = gauge();
  const win::HeapCount c = win::ReadHeapCountNow();
  // Before the first client, the start is now.
  if (std::optional<HeapReading> r = g.judge(c, false)) return r;
  if (!c.inUse) return std::nullopt;
  const auto bytes = static_cast<std::int64_t>(*c.inUse);
  return HeapReading{bytes, bytes};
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
