// H.264 decoding in frames per second through createMediaStreamDecoder (the
// live view's road: records in, "YV12/P3" samples out), beside bare
// libavcodec decoding the same clip in the same run (one thread, pictures
// left in the decoder's frames). Clips of 704x576 and 1920x1080 are made by
// scripts/bench into $ZUR_BENCH_CLIPS. At the end a table gives both rates
// and the ratio.
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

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

#include "mediaplayer/common/MediaRecordStream.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/create/DecoderCreation.h"

namespace {

using namespace ks;

struct Clip : MediaRecordReceiver {
  std::unique_ptr<MediaSegmentRec> header;
  std::vector<std::unique_ptr<MediaSampleRec>> samples;
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { header = std::move(rec); }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { samples.push_back(std::move(rec)); }
};

const Clip* clip(const std::string& size) {
  static std::map<std::string, std::unique_ptr<Clip>> clips;
  auto& c = clips[size];
  if (!c) {
    const char* dir = std::getenv("ZUR_BENCH_CLIPS");
    c = std::make_unique<Clip>();
    std::string error;
    if (!dir || !MediaRecordStream::readFile(std::string(dir) + "/h264-" + size + ".zur", *c, &error)) return nullptr;
  }
  return c->header ? c.get() : nullptr;
}

std::map<std::string, std::pair<double, double>>& rates() {
  static std::map<std::string, std::pair<double, double>> r;
  return r;
}

struct Sink : MediaStreamConfig, MediaStreamDecoderSite {
  std::int64_t pictures = 0;
  void outputSegment(std::unique_ptr<MediaSegmentRec>) override {}
  void outputSample(std::unique_ptr<MediaSampleRec>) override { ++pictures; }
  void endOfRun() override {}
  void discardSample(std::unique_ptr<XtagHandler>) override {}
  void pictureDecoded(std::int32_t) override {}
};

void report(benchmark::State& state, const std::string& size, bool bare, std::int64_t frames, double seconds) {
  const double fps = static_cast<double>(frames) / seconds;
  state.counters["fps"] = fps;
  (bare ? rates()[size].second : rates()[size].first) = fps;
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
    Sink sink;
    auto config = newMX_DecodeStreamRec();
    config->MediaSegment.reset(c->header->clone());
    auto decoder = createMediaStreamDecoder(std::move(config), &sink, &sink);
    for (auto& s : in) decoder->inputSample(std::move(s));
    decoder.reset();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames += sink.pictures;
  }
  report(state, size, false, frames, seconds);
}

void BM_BareLibavcodec(benchmark::State& state, const std::string& size) {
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
        av_frame_unref(frame);
      }
    }
    avcodec_free_context(&ctx);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, size, true, frames, seconds);
  av_frame_free(&frame);
  for (AVPacket* p : packets) av_packet_free(&p);
}

BENCHMARK_CAPTURE(BM_StreamDecoder, 704x576, std::string("704x576"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BareLibavcodec, 704x576, std::string("704x576"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StreamDecoder, 1920x1080, std::string("1920x1080"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BareLibavcodec, 1920x1080, std::string("1920x1080"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-10s %14s %14s %8s\n", "H.264", "decoder fps", "libavcodec", "ratio");
  for (const auto& [size, r] : rates())
    if (r.second > 0) std::printf("%-10s %14.1f %14.1f %8.3f\n", size.c_str(), r.first, r.second, r.first / r.second);
  benchmark::Shutdown();
  return 0;
}
