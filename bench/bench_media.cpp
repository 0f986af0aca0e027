// Media samples through the conversation road: MS records with 100 KB
// payloads parsed from a stream delivered in 1460-byte pieces (one TCP
// segment each), every sample cloned as a viewer hand-over does, beside the
// least any reader must do (a memchr loop copying the runs between tildes,
// the baseline of bench_xml) on the same stream in the same program.
//
// Counters: MB/s (bytes_per_second), samples_per_s, allocs_per_sample (heap
// allocations of parsing and cloning, counted by this program's operator
// new), baseline_MB_s and ratio_to_baseline.
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bench/BenchSupport.h"
#include "domainschema/MediaRecords.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/conversation/QcfParser.h"

namespace {

std::atomic<long> gAllocations{0};
// Called through pointers, so the compiler does not pair them with the
// operators below and warn about a mismatch that is not there.
void* (*volatile gMalloc)(std::size_t) = std::malloc;
void (*volatile gFree)(void*) = std::free;

}  // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = gMalloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { gFree(p); }
void operator delete[](void* p) noexcept { gFree(p); }
void operator delete(void* p, std::size_t) noexcept { gFree(p); }
void operator delete[](void* p, std::size_t) noexcept { gFree(p); }

namespace {

using namespace ks;

constexpr int kSamples = 64;
constexpr std::size_t kBody = 100 * 1024;
constexpr std::size_t kSegment = 1460;


// One segment header and kSamples samples, as a recorder writes them.
const std::string& mediaStream() {
  static const std::string stream = [] {
    bench::StringSink sink;
    auto composer = newQcfComposer(nullptr, &sink);
    auto seg = newMediaSegmentRec();
    seg->Id = "cam1";
    seg->Codec = "FF_H264";
    seg->compose(*composer);
    for (int i = 0; i < kSamples; ++i) {
      auto ms = newMediaSampleRec();
      ms->Id = "cam1";
      ms->T = i * 400000LL;
      ms->F = i % 25 ? 1 : 0;
      ms->body.assign(bench::tildeBody(kBody, static_cast<unsigned>(i)));
      ms->compose(*composer);
    }
    composer->flush();
    return sink.text;
  }();
  return stream;
}

// Makes a record for every element; clones each finished sample and drops both.
class CloningRoot final : public XtagHandler {
 public:
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    if (ctx.frame->tag == "MS") return newMediaSampleRec();
    if (ctx.frame->tag == "MediaSegment") return newMediaSegmentRec();
    return nullptr;
  }
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    std::unique_ptr<XtagHandler> copy = child->cloneHandler();
    benchmark::DoNotOptimize(copy.get());
    return nullptr;
  }
};

void parseOnce(const std::string& stream, std::size_t chunk) {
  auto parser = newQcfParser(std::make_unique<CloningRoot>(), nullptr);
  parser->parseText("<Conversation>");
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    ParseBuffer b;
    b.data = stream.data() + at;
    b.length = static_cast<std::int32_t>(std::min(chunk, stream.size() - at));
    parser->parseStream(b);
  }
}

void tildeCopy(const std::string& stream) { bench::tildeCopyBaseline(stream, kBody); }

double secondsOf(void (*run)(const std::string&), const std::string& stream, int times) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) run(stream);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ParseAndCloneSamples(benchmark::State& state) {
  const std::string& stream = mediaStream();
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  long allocations = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const long before = gAllocations.load(std::memory_order_relaxed);
    parseOnce(stream, chunk);
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double n = static_cast<double>(state.iterations());
  const double bytes = n * static_cast<double>(stream.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["samples_per_s"] = benchmark::Counter(n * kSamples, benchmark::Counter::kIsRate);
  state.counters["allocs_per_sample"] = static_cast<double>(allocations) / (n * kSamples);
  // The baseline on the same stream, as many times, right after.
  const int times = static_cast<int>(std::max(1.0, n));
  const double base = secondsOf(&tildeCopy, stream, times) / times;
  state.counters["baseline_MB_s"] = static_cast<double>(stream.size()) / base / 1e6;
  state.counters["ratio_to_baseline"] = (bytes / ours) / (static_cast<double>(stream.size()) / base);
}
BENCHMARK(BM_ParseAndCloneSamples)->Arg(kSegment)->Unit(benchmark::kMillisecond);

void BM_BaselineTildeCopy(benchmark::State& state) {
  const std::string& stream = mediaStream();
  for (auto _ : state) tildeCopy(stream);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_BaselineTildeCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
