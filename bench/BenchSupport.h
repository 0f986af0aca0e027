// What the benchmark programs share: bodies like compressed video, a sink
// that keeps composed text, the baseline every stream reader is measured
// against, latency percentiles, medians and the common main. Each program is single-purpose; nothing here is thread-safe unless
// it says so.
#pragma once

#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kscore/markup/QcfComposer.h"

namespace ks::bench {

// Bytes of `size` with about one tilde in 256, as compressed video has.
inline std::string tildeBody(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string body(size, '\0');
  for (char& c : body) {
    c = static_cast<char>(rng() & 0xFF);
    if (c == '~') c = 'x';
  }
  for (std::size_t i = 0; i < body.size(); i += 128 + rng() % 256) body[i] = '~';
  return body;
}

// Keeps what a composer writes.
struct StringSink final : QcfComposerCallback {
  std::string text;
  void write(const char* d, std::size_t n) override { text.append(d, n); }
  void flush() override {}
};

// The least a reader of a stream must do: find the tildes and copy the runs
// between them into a body of at most `bodySize` bytes.
inline void tildeCopyBaseline(const std::string& stream, std::size_t bodySize) {
  std::string body;
  body.reserve(bodySize + 64);
  const char* p = stream.data();
  const char* end = p + stream.size();
  while (p < end) {
    const char* t = static_cast<const char*>(std::memchr(p, '~', static_cast<std::size_t>(end - p)));
    if (!t) {
      body.append(p, end);
      break;
    }
    body.append(p, t);
    if (body.size() > bodySize) body.clear();
    p = t + 2;
  }
  benchmark::DoNotOptimize(body.data());
}

// Steady-clock nanoseconds, for latencies measured across threads.
inline std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The p50 and p99 of latency samples in nanoseconds, as counters in microseconds.
inline void reportLatency(benchmark::State& state, std::vector<std::int64_t> samples) {
  if (samples.empty()) return;
  auto pct = [&](double p) {
    auto it = samples.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), it, samples.end());
    return static_cast<double>(*it) / 1000.0;
  };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
}

// Runs `once` per iteration; the rate in megapixels per second of pictures
// of `pixels`, also set as the counter "Mpx_per_s".
inline double megapixelsPerSecond(benchmark::State& state, double pixels, const std::function<void()>& once) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    once();
    benchmark::ClobberMemory();
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mpx = pixels * static_cast<double>(state.iterations()) / s / 1e6;
  state.counters["Mpx_per_s"] = mpx;
  return mpx;
}

// The picture sizes the imaging and vision programs measure at.
struct PictureSize {
  int w, h;
  std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};
inline constexpr PictureSize kPictureSizes[] = {{704, 576}, {1920, 1080}};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the benchmarks the command line selects with the root logger at
// `level` (the system's own lines are not what is measured).
// 1 when the command line holds something the library does not know.
inline int runBenchmarks(int argc, char** argv, log4cplus::LogLevel level = log4cplus::WARN_LOG_LEVEL) {
  log4cplus::Logger::getRoot().setLogLevel(level);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ks::bench
