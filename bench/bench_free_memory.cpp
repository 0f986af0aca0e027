// Giving the heap's free memory back, as a server that serves from one
// arena does once what it held fell, against the bare allocator doing the
// same: the heap of a crowd that left (about 1 GiB: small objects, texts of
// 8 KiB, read buffers grown in powers of two up to 32 MiB, one block in 50
// kept by those who stay), freed, then given back on the freeing thread.
// Each side runs in a process of its own, so each starts from a clean heap:
//  - the bare side: one arena, the allocator's thresholds as they come,
//    and `malloc_trim(0)` once all was freed;
//  - the server's: ServeFromOneHeapArena(), the heap read and a
//    FreeMemoryGiveBack sliced within a round's budget, as a fall makes it.
// Reported for each: how long the frees and the give-back held the freeing
// thread (all of them and the slowest free or slice, the bare give-back
// being one slice), the slowest small allocation of
// another thread meanwhile (what every other client waits), and the
// resident memory at the peak, after the frees and after the give-back;
// then the ratios of the server's to the bare side's.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/base/FreeMemory.h"
#include "platform/base/RoundBudget.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double residentMiB() {
  const std::optional<ks::win::HeapUse> use = ks::win::ReadHeapUse();
  if (use) return static_cast<double>(use->resident) / (1 << 20);
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  unsigned long long size = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%llu %llu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct Figures {
  double peakMiB = 0, afterFreesMiB = 0, afterGiveBackMiB = 0;
  double freesMs = 0, slowestFreeMs = 0, giveBackMs = 0;
  double othersSlowestMs = 0;
  double slowestSliceMs = 0, p99SliceMs = 0;
  long slices = 0;
};

// Another thread's small allocations, one after another; the slowest of
// them since the last take.
class Bystander {
 public:
  Bystander()
      : thread_([this] {
          std::vector<void*> mine(32);
          while (!stop_) {
            const auto start = Clock::now();
            for (void*& p : mine) p = std::malloc(192);
            for (void* p : mine) std::free(p);
            const double ms = msSince(start);
            if (ms > slowest_) slowest_ = ms;
            ++rounds_;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
        }) {}
  ~Bystander() {
    stop_ = true;
    thread_.join();
  }
  // The slowest since the last take, once what is under way now was
  // timed too.
  double take() {
    const long now = rounds_;
    while (rounds_ < now + 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return slowest_.exchange(0);
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> slowest_{0};
  std::atomic<long> rounds_{0};
  std::thread thread_;
};

// The crowd's heap: what a server's clients made while they were many.
// The sizes repeat from one run to the next.
std::vector<void*> crowdHeap() {
  std::mt19937 rng(7);
  std::vector<void*> blocks;
  auto take = [&](std::size_t size) {
    void* p = std::malloc(size);
    std::memset(p, 0x5a, size);
    blocks.push_back(p);
    return size;
  };
  // A hostile record's read buffer, grown to its bound and let go of.
  for (std::size_t size = 64 << 10; size <= (std::size_t{32} << 20); size *= 2) {
    void* buffer = std::malloc(size);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
  std::size_t total = 0;
  while (total < (std::size_t{1} << 30)) {
    const unsigned kind = rng() % 100;
    if (kind < 70)
      total += take(32 + rng() % 2048);
    else if (kind < 97)
      total += take(8 << 10);
    else
      total += take(std::size_t{64} << (10 + rng() % 5));
  }
  return blocks;
}

Figures measure(bool server) {
  if (server)
    ks::win::ServeFromOneHeapArena();
  else
    ::mallopt(M_ARENA_MAX, 1);
  std::vector<void*> blocks = crowdHeap();
  Figures f;
  f.peakMiB = residentMiB();
  Bystander bystander;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bystander.take();
  const auto frees = Clock::now();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i % 50 == 0) continue;
    const auto start = Clock::now();
    std::free(blocks[i]);
    f.slowestFreeMs = std::max(f.slowestFreeMs, msSince(start));
  }
  f.freesMs = msSince(frees);
  f.afterFreesMiB = residentMiB();
  const auto giveBack = Clock::now();
  if (server) {
    if (const std::optional<ks::win::HeapUse> now = ks::win::ReadHeapUse()) {
      ks::win::FreeMemoryGiveBack slices(*now);
      std::vector<double> ms;
      for (bool done = false; !done;) {
        const auto start = Clock::now();
        done = slices.slice(ks::win::RoundBudget::kRound);
        ms.push_back(msSince(start));
      }
      std::sort(ms.begin(), ms.end());
      f.slices = static_cast<long>(ms.size());
      f.slowestSliceMs = ms.back();
      f.p99SliceMs = ms[ms.size() * 99 / 100];
    }
  } else {
    ::malloc_trim(0);
    f.slices = 1;
    f.slowestSliceMs = f.p99SliceMs = msSince(giveBack);
  }
  f.giveBackMs = msSince(giveBack);
  f.othersSlowestMs = bystander.take();
  f.afterGiveBackMiB = residentMiB();
  return f;
}

// `measure` in a child process, whose heap is its own.
bool measureApart(bool server, Figures& out) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(fds[0]);
    const Figures f = measure(server);
    const bool written = ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  const bool read = ::read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::map<std::string, Figures> gFigures;

void report(benchmark::State& state, const Figures& f) {
  state.counters["MiB_peak"] = f.peakMiB;
  state.counters["MiB_after_frees"] = f.afterFreesMiB;
  state.counters["MiB_after_give_back"] = f.afterGiveBackMiB;
  state.counters["frees_ms"] = f.freesMs;
  state.counters["slowest_free_ms"] = f.slowestFreeMs;
  state.counters["give_back_ms"] = f.giveBackMs;
  state.counters["others_slowest_ms"] = f.othersSlowestMs;
  state.counters["give_back_slices"] = static_cast<double>(f.slices);
  state.counters["slowest_slice_ms"] = f.slowestSliceMs;
  state.counters["p99_slice_ms"] = f.p99SliceMs;
}

void run(benchmark::State& state, bool server) {
  Figures f;
  for (auto _ : state)
    if (!measureApart(server, f)) return state.SkipWithError("the measuring process failed");
  gFigures[server ? "server" : "bare"] = f;
  report(state, f);
}

void BM_BareAllocatorTrimsTheCrowdsHeap(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_BareAllocatorTrimsTheCrowdsHeap)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServerGivesBackTheCrowdsHeap(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_ServerGivesBackTheCrowdsHeap)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const int status = ks::bench::runBenchmarks(argc, argv)) return status;
  if (!gFigures.count("server") || !gFigures.count("bare")) return 0;
  const Figures& s = gFigures["server"];
  const Figures& b = gFigures["bare"];
  auto ratio = [](const char* what, double server, double bare) {
    std::printf("ratio %-40s server / bare: %.1f / %.1f = %.3f\n", what, server, bare, bare > 0 ? server / bare : 0);
  };
  ratio("slowest hold of the freeing thread, ms", std::max(s.slowestFreeMs, s.slowestSliceMs),
        std::max(b.slowestFreeMs, b.slowestSliceMs));
  ratio("another thread's slowest allocation, ms", s.othersSlowestMs, b.othersSlowestMs);
  ratio("resident after the give-back, MiB", s.afterGiveBackMiB, b.afterGiveBackMiB);
  return 0;
}
