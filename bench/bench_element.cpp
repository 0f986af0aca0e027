// Reading one large element from a stream, as a peer sends it in 1460-byte
// pieces: an attribute of 1 to 32 MB, plain or made of "~1" escapes only,
// beside the least any reader must do with the same bytes (a memchr pass
// for the tilde over each piece). Reading must cost the same per byte at
// every size; the summary gives MB/s per size and its ratio to the baseline.
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "bench/BenchSupport.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/conversation/StreamFeeder.h"

namespace {

using namespace ks;

constexpr std::size_t kPiece = 1460;

enum class Kind { kPlain, kEscapes };

const char* nameOf(Kind k) { return k == Kind::kPlain ? "plain" : "escapes"; }

const std::string& element(Kind kind, std::size_t mb) {
  static std::map<std::pair<Kind, std::size_t>, std::string> made;
  std::string& s = made[{kind, mb}];
  if (s.empty()) {
    const std::size_t bytes = mb << 20;
    s = "<T A='";
    s.reserve(bytes + 16);
    if (kind == Kind::kPlain)
      s.append(bytes, 'a');
    else
      for (std::size_t i = 0; i < bytes / 2; ++i) s += "~1";
    s += "'/>";
  }
  return s;
}

// Takes the record and drops it.
class DropRoot final : public XtagHandler {
 public:
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext&) override { return std::make_unique<XtagHandler>(); }
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    benchmark::DoNotOptimize(child.get());
    return nullptr;
  }
};

// MB/s of the last run of each case, for the summary: of the thread's CPU
// time, which a loaded machine disturbs less than the clock on the wall.
std::map<std::pair<Kind, std::size_t>, double> g_parse, g_baseline;

std::int64_t cpuNs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double mbPerSecond(const benchmark::State& state, std::size_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(state.iterations() * bytes) / 1e6 / seconds : 0;
}

void BM_ReadElement(benchmark::State& state, Kind kind) {
  const std::size_t mb = static_cast<std::size_t>(state.range(0));
  const std::string& s = element(kind, mb);
  const std::int64_t start = cpuNs();
  std::uint64_t cost = 0;
  for (auto _ : state) {
    auto parser = newQcfParser(std::make_unique<DropRoot>(), nullptr);
    parser->parseText("<Conversation>");
    parser->setElementLimit(64u << 20, "ElementBytes");
    feedStream(*parser, s, kPiece);
    cost = parser->readCost();
  }
  const double seconds = static_cast<double>(cpuNs() - start) / 1e9;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
  // What the parser and its reader went through per byte of the element:
  // the same at every size, whatever the machine's load.
  state.counters["cost_per_byte"] = static_cast<double>(cost) / static_cast<double>(s.size());
  g_parse[{kind, mb}] = mbPerSecond(state, s.size(), seconds);
}

// The least a reader does: look at every byte of every piece once for the
// escape byte.
void BM_BaselineMemchr(benchmark::State& state, Kind kind) {
  const std::size_t mb = static_cast<std::size_t>(state.range(0));
  const std::string& s = element(kind, mb);
  const std::int64_t start = cpuNs();
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::size_t at = 0; at < s.size(); at += kPiece) {
      const char* p = s.data() + at;
      const char* end = s.data() + std::min(s.size(), at + kPiece);
      while (p < end) {
        const char* t = static_cast<const char*>(std::memchr(p, '~', static_cast<std::size_t>(end - p)));
        if (!t) break;
        ++found;
        p = t + 1;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  const double seconds = static_cast<double>(cpuNs() - start) / 1e9;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
  g_baseline[{kind, mb}] = mbPerSecond(state, s.size(), seconds);
}

BENCHMARK_CAPTURE(BM_ReadElement, plain, Kind::kPlain)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BaselineMemchr, plain, Kind::kPlain)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadElement, escapes, Kind::kEscapes)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BaselineMemchr, escapes, Kind::kEscapes)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  if (const int status = bench::runBenchmarks(argc, argv)) return status;
  for (const Kind kind : {Kind::kPlain, Kind::kEscapes}) {
    for (const std::size_t mb : {1, 4, 16, 32}) {
      const auto key = std::make_pair(kind, static_cast<std::size_t>(mb));
      if (!g_parse.count(key) || !g_baseline.count(key)) continue;
      const double parse = g_parse[key];
      const double base = g_baseline[key];
      std::printf("%-7s %2zu MB: read %8.1f MB/s, memchr baseline %9.1f MB/s, ratio %.3f\n", nameOf(kind), mb, parse,
                  base, base > 0 ? parse / base : 0.0);
    }
  }
  return 0;
}
