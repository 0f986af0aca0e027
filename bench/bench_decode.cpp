// H.264 decoding in frames per second through createMediaStreamDecoder (the
// live view's road: records in, "YV12/P3" samples out), beside bare
// libavcodec decoding the same clip in the same run (one thread, pictures
// left in the decoder's frames), and beside libavcodec plus the least a
// caller-owned picture costs: its planes copied out, packed, into one warm
// buffer. Clips of 704x576 and 1920x1080 are made by scripts/bench into
// $ZUR_BENCH_CLIPS. At the end a table gives the median rates over the
// repetitions and the ratios.
//
// Every repetition here opens and closes a decoder, as a live view seldom
// does. With glibc's defaults the heap's top goes back to the system as a
// decoder closes, and the next one faults its pages in again (some 10 us a
// page on a virtual machine): a cost that lands on one road or the other by
// where the heap's top happens to lie, and was up to a tenth of a road's
// time. The program keeps its memory mapped, for both roads alike, so the
// figures compare decoding.
//
// The roads run one after another, and a shared machine's speed drifts by
// more than the few per cent between them: unless told otherwise, each road
// runs five times, the runs of every road interleaved in random order, and
// the table compares medians.
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/H264BenchClip.h"

namespace {

using namespace ks;

using bench::CountingDecodeSink;
using Clip = bench::H264BenchClip;

const Clip* clip(const std::string& size) { return bench::h264BenchClip(size); }

enum Road { kOurs, kBare, kCopyOut, kRoads };

// Frames per second of every repetition, by clip size and road.
std::map<std::string, std::vector<double>[kRoads]>& rates() {
  static std::map<std::string, std::vector<double>[kRoads]> r;
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(benchmark::State& state, const std::string& size, Road road, std::int64_t frames, double seconds) {
  const double fps = static_cast<double>(frames) / seconds;
  state.counters["fps"] = fps;
  rates()[size][road].push_back(fps);
}

void BM_StreamDecoder(benchmark::State& state, const std::string& size) {
  const Clip* c = clip(size);
  if (!c) {
    state.SkipWithError("no clip: run scripts/bench, which makes them");
    return;
  }
  std::int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    // The samples arrive owned, as from the network; making them is not decoding.
    state.PauseTiming();
    std::vector<std::unique_ptr<MediaSampleRec>> in;
    for (const auto& s : c->samples) in.push_back(s->clone());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    CountingDecodeSink sink;
    auto config = newMX_DecodeStreamRec();
    config->MediaSegment.reset(c->header->clone());
    auto decoder = createMediaStreamDecoder(std::move(config), &sink, &sink);
    for (auto& s : in) decoder->inputSample(std::move(s));
    decoder.reset();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames += sink.pictures;
  }
  report(state, size, kOurs, frames, seconds);
}

// Our decoder must hand each picture out in a body of its own, packed Y, V,
// U; `copyOut` adds that copy (into one reused buffer, the cheapest form).
void libavcodecRun(benchmark::State& state, const std::string& size, bool copyOut) {
  const Clip* c = clip(size);
  if (!c) {
    state.SkipWithError("no clip: run scripts/bench, which makes them");
    return;
  }
  // Packets made once, padded, reference-counted: libavcodec copies nothing.
  std::vector<AVPacket*> packets;
  for (const auto& s : c->samples) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, static_cast<int>(s->body.size()));
    std::memcpy(p->data, s->body.data(), s->body.size());
    packets.push_back(p);
  }
  AVFrame* frame = av_frame_alloc();
  std::vector<std::uint8_t> picture;
  std::int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    for (AVPacket* p : packets) {
      avcodec_send_packet(ctx, p);
      while (avcodec_receive_frame(ctx, frame) == 0) {
        ++frames;
        if (copyOut) {
          const int w = frame->width, h = frame->height;
          picture.resize(static_cast<std::size_t>(w) * h * 3 / 2);
          std::uint8_t* d = picture.data();
          const int order[3] = {0, 2, 1};
          for (int i : order) {
            const int pw = i ? w / 2 : w, ph = i ? h / 2 : h;
            for (int r = 0; r < ph; ++r, d += pw)
              std::memcpy(d, frame->data[i] + static_cast<std::ptrdiff_t>(r) * frame->linesize[i], pw);
          }
          benchmark::DoNotOptimize(picture.data());
          benchmark::ClobberMemory();
        }
        av_frame_unref(frame);
      }
    }
    avcodec_free_context(&ctx);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, size, copyOut ? kCopyOut : kBare, frames, seconds);
  av_frame_free(&frame);
  for (AVPacket* p : packets) av_packet_free(&p);
}

void BM_BareLibavcodec(benchmark::State& state, const std::string& size) { libavcodecRun(state, size, false); }
void BM_LibavcodecCopyOut(benchmark::State& state, const std::string& size) { libavcodecRun(state, size, true); }

BENCHMARK_CAPTURE(BM_StreamDecoder, 704x576, std::string("704x576"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BareLibavcodec, 704x576, std::string("704x576"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LibavcodecCopyOut, 704x576, std::string("704x576"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StreamDecoder, 1920x1080, std::string("1920x1080"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BareLibavcodec, 1920x1080, std::string("1920x1080"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LibavcodecCopyOut, 1920x1080, std::string("1920x1080"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  log4cplus::Initializer initializer;
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
  std::vector<char*> args(argv, argv + argc);
  const auto given = [&](const char* flag) {
    return std::any_of(args.begin(), args.end(), [&](const char* a) { return std::strstr(a, flag) != nullptr; });
  };
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaved[] = "--benchmark_enable_random_interleaving=true";
  if (!given("--benchmark_repetitions")) args.push_back(repetitions);
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaved);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-10s %12s %12s %12s %9s %9s\n", "H.264", "decoder fps", "libavcodec", "+copy out", "ratio",
              "ratio+copy");
  for (const auto& [size, r] : rates()) {
    const double ours = median(r[kOurs]), bare = median(r[kBare]), copy = median(r[kCopyOut]);
    std::printf("%-10s %12.1f %12.1f %12.1f %9.3f %9.3f\n", size.c_str(), ours, bare, copy, bare > 0 ? ours / bare : 0.0,
                copy > 0 ? ours / copy : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
