// Frames per second of the vision core on one thread, as a viewer thread
// runs it on live pictures (YUY2, overlays drawn), at 704x576 and 1920x1080:
// a motion region with its tamper watch, and a background-model region
// (Method 1, objects tracked); beside OpenCV's BackgroundSubtractorMOG2 on
// the same pictures' luma in the same run, once at the full picture and once
// at the background unit's working size (the core analyses a shrunken
// working image by design, so both baselines are shown). Last, the cost of
// vision per live channel (both regions) as a share of decoding that
// channel's H.264 pictures (the clips scripts/bench makes into
// $ZUR_BENCH_CLIPS). Tables at the end give medians and ratios.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/H264BenchClip.h"
#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/base/ExecutionModel.h"
#include "kscore/base/UConvContext.h"

namespace {

using namespace ks;

using Size = bench::PictureSize;
using bench::kPictureSizes;
constexpr int kFrames = 50;
// The background unit's working image holds at most this many pixels.
constexpr int kBackgroundBuffer = 76800;

// A textured, slightly noisy scene with two squares walking across it:
// kFrames YUY2 pictures and their luma planes.
struct Clip {
  Size size;
  std::vector<std::vector<std::uint8_t>> yuy2;
  std::vector<cv::Mat> luma;
  explicit Clip(Size s) : size(s) {
    cv::setRNGSeed(7);
    cv::Mat scene(s.h, s.w, CV_8U);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) scene.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(96 + ((x / 32 + y / 32) % 2) * 48);
    const int side = s.h / 8;
    for (int i = 0; i < kFrames; ++i) {
      cv::Mat y = scene.clone();
      cv::Mat noise(s.h, s.w, CV_8U);
      cv::randu(noise, 0, 6);
      y += noise;
      cv::rectangle(y, cv::Rect(i * (s.w - side) / kFrames, s.h / 4, side, side), 20, cv::FILLED);
      cv::rectangle(y, cv::Rect(s.w - side - i * (s.w - side) / kFrames, s.h / 2, side, side), 230, cv::FILLED);
      std::vector<std::uint8_t> packed(static_cast<std::size_t>(s.w) * s.h * 2);
      for (int r = 0; r < s.h; ++r)
        for (int c = 0; c < s.w; ++c) {
          packed[(static_cast<std::size_t>(r) * s.w + c) * 2] = y.at<std::uint8_t>(r, c);
          packed[(static_cast<std::size_t>(r) * s.w + c) * 2 + 1] = 128;
        }
      yuy2.push_back(std::move(packed));
      luma.push_back(y);
    }
  }
};

const Clip& clip(Size s) {
  static std::map<int, std::unique_ptr<Clip>> all;
  auto& c = all[s.w];
  if (!c) c = std::make_unique<Clip>(s);
  return *c;
}

// A timer that never fires: the channel-control hold is not what is measured.
struct IdleTimer final : KsTimer {
  int start(KsTimerCallback*, std::uint32_t) override { return 1; }
  void stop() override {}
};

struct Site final : DxVr_ComputerVisionSite {
  std::unique_ptr<DX_SetImageProcessRec> regions = newDX_SetImageProcessRec();
  std::unique_ptr<UConvContext> converter = newUConvContext("big5");
  std::int64_t sent = 0;
  UConvContext& textConverter() override { return *converter; }
  void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec>) override { ++sent; }
  const DX_SetImageProcessRec* imageProcessConfig() override { return regions.get(); }
};

enum Regions { kMotion = 1, kBackground = 2, kChannel = kMotion | kBackground };

void addRegions(DX_SetImageProcessRec& set, int which) {
  if (which & kMotion) {
    auto region = newImageProcessRec();
    region->RegionName = "motion";
    region->ChgUuid = "m";
    region->IP_SoftMotion.reset(newIP_SoftMotionRec());
    region->IP_SoftMotion->BufferSize = 19200;
    region->IP_SoftMotion->Threshold = 20;
    region->IP_SoftMotion->Sabotage = "low";
    set.ImageProcess.append(std::move(region));
  }
  if (which & kBackground) {
    auto region = newImageProcessRec();
    region->RegionName = "objects";
    region->ChgUuid = "b";
    region->IP_ObjDetection.reset(newIP_ObjDetectionRec());
    IP_ObjDetectionRec& d = *region->IP_ObjDetection;
    d.BufferSize = kBackgroundBuffer;
    d.Method = 1;
    d.TrackSteps = 8;
    d.Predict = 1;
    d.Filter = 2;
    set.ImageProcess.append(std::move(region));
  }
}

// One core on one clip, as a viewer thread drives it.
struct Viewer {
  Site site;
  std::unique_ptr<DxVr_ComputerVisionCore> core;
  std::vector<std::uint8_t> picture;
  std::unique_ptr<MediaSampleRec> sample = newMediaSampleRec();
  std::int64_t time = 0;
  Viewer(Size s, int which) {
    addRegions(*site.regions, which);
    core = createComputerVisionCore(site, [] { return std::make_unique<IdleTimer>(); });
    auto config = newDX_ConfigureCompVisionCoreRec();
    config->Overlay = true;
    config->Capture = true;
    core->setConfiguration(std::move(config));
    core->requestReinit();
    auto format = newRawVideoRec();
    format->Format = rawVideoFormatText(RawVideoFormat::kYUY2);
    format->Width = s.w;
    format->Height = s.h;
    core->setVideoFormat(*format);
    picture.resize(static_cast<std::size_t>(s.w) * s.h * 2);
  }
  // The decoder writes every picture into the output surface, which the
  // core then draws on; the copy stands for that write.
  void frame(const Clip& c, int i) {
    std::copy(c.yuy2[i].begin(), c.yuy2[i].end(), picture.begin());
    time += 400000;
    sample->T = time;
    core->noteSampleTime(*sample);
    core->processFrame(picture.data(), c.size.w * 2, static_cast<int>(DxVr_Layout::kYuy2));
  }
};

enum Road { kOursMotion, kOursBackground, kMog2Full, kMog2Working, kCopyOnly, kRoads };

std::map<std::string, std::vector<double>[kRoads]>& rates() {
  static std::map<std::string, std::vector<double>[kRoads]> r;
  return r;
}

using bench::median;

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Learning pictures first, so that the background unit measures its
// running state (objects, tracking) rather than its ten learning pictures.
void BM_Core(benchmark::State& state, Size s, Road road) {
  const Clip& c = clip(s);
  Viewer v(s, road == kOursMotion ? kMotion : kBackground);
  for (int i = 0; i < 12; ++i) v.frame(c, i % kFrames);
  std::int64_t frames = 0;
  double spent = 0;
  int i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    v.frame(c, i);
    spent += seconds(start);
    i = (i + 1) % kFrames;
    ++frames;
  }
  state.counters["fps"] = frames / spent;
  rates()[s.name()][road].push_back(frames / spent);
}

// The copy into the output surface alone: what every road above pays
// before the analysis.
void BM_CopyOnly(benchmark::State& state, Size s) {
  const Clip& c = clip(s);
  std::vector<std::uint8_t> picture(c.yuy2[0].size());
  std::int64_t frames = 0;
  double spent = 0;
  int i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::copy(c.yuy2[i].begin(), c.yuy2[i].end(), picture.begin());
    benchmark::DoNotOptimize(picture.data());
    spent += seconds(start);
    i = (i + 1) % kFrames;
    ++frames;
  }
  rates()[s.name()][kCopyOnly].push_back(frames / spent);
}

// MOG2 with OpenCV's defaults but no shadows (our units have none) on the
// luma, at full size or shrunk (nearest, as the unit shrinks) to the
// background unit's working size.
void BM_Mog2(benchmark::State& state, Size s, Road road) {
  cv::setNumThreads(1);
  const Clip& c = clip(s);
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
  const double f = std::min(1.0, std::sqrt(static_cast<double>(kBackgroundBuffer) / (s.w * s.h)));
  const cv::Size working((static_cast<int>(f * s.w) + 3) / 4 * 4, static_cast<int>(f * s.h));
  cv::Mat small, mask;
  auto apply = [&](int i) {
    if (road == kMog2Working) {
      cv::resize(c.luma[i], small, working, 0, 0, cv::INTER_NEAREST);
      mog->apply(small, mask);
    } else {
      mog->apply(c.luma[i], mask);
    }
  };
  for (int i = 0; i < 12; ++i) apply(i % kFrames);
  std::int64_t frames = 0;
  double spent = 0;
  int i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    apply(i);
    benchmark::DoNotOptimize(mask.data);
    spent += seconds(start);
    i = (i + 1) % kFrames;
    ++frames;
  }
  state.counters["fps"] = frames / spent;
  rates()[s.name()][road].push_back(frames / spent);
}

// Vision per live channel beside decoding it: both regions on the decoded
// size, against the live view's H.264 stream decoder on the bench clip.
std::map<std::string, double>& decodeMsPerFrame() {
  static std::map<std::string, double> r;
  return r;
}
std::map<std::string, double>& channelMsPerFrame() {
  static std::map<std::string, double> r;
  return r;
}

void BM_ChannelShare(benchmark::State& state, Size s) {
  const bench::H264BenchClip* h = bench::h264BenchClip(s.name());
  if (!h) {
    state.SkipWithError("no clip: run scripts/bench, which makes them");
    return;
  }
  const Clip& c = clip(s);
  Viewer v(s, kChannel);
  for (int i = 0; i < 12; ++i) v.frame(c, i % kFrames);
  double decodeSeconds = 0, visionSeconds = 0;
  std::int64_t decoded = 0, analysed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<MediaSampleRec>> in;
    for (const auto& sample : h->samples) in.push_back(sample->clone());
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    bench::CountingDecodeSink sink;
    auto config = newMX_DecodeStreamRec();
    config->MediaSegment.reset(h->header->clone());
    auto decoder = createMediaStreamDecoder(std::move(config), &sink, &sink);
    for (auto& sample : in) decoder->inputSample(std::move(sample));
    decoder.reset();
    decodeSeconds += seconds(start);
    decoded += sink.pictures;
    start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < sink.pictures; ++i) v.frame(c, static_cast<int>(i % kFrames));
    visionSeconds += seconds(start);
    analysed += sink.pictures;
  }
  decodeMsPerFrame()[s.name()] = decoded ? 1000 * decodeSeconds / decoded : 0;
  channelMsPerFrame()[s.name()] = analysed ? 1000 * visionSeconds / analysed : 0;
}

void registerAll() {
  for (Size s : kPictureSizes) {
    const std::string n = s.name();
    benchmark::RegisterBenchmark(("Motion/" + n).c_str(), BM_Core, s, kOursMotion)->MinTime(1)->UseRealTime();
    benchmark::RegisterBenchmark(("Background/" + n).c_str(), BM_Core, s, kOursBackground)->MinTime(1)->UseRealTime();
    benchmark::RegisterBenchmark(("Mog2FullPicture/" + n).c_str(), BM_Mog2, s, kMog2Full)->MinTime(1)->UseRealTime();
    benchmark::RegisterBenchmark(("Mog2WorkingSize/" + n).c_str(), BM_Mog2, s, kMog2Working)->MinTime(1)->UseRealTime();
    benchmark::RegisterBenchmark(("SurfaceCopyOnly/" + n).c_str(), BM_CopyOnly, s)->MinTime(0.2)->UseRealTime();
    benchmark::RegisterBenchmark(("ChannelShareOfDecode/" + n).c_str(), BM_ChannelShare, s)
        ->Iterations(4)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::ERROR_LOG_LEVEL);
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-10s %10s %10s %12s %12s %9s %9s %9s\n", "fps", "motion", "backgr.", "MOG2 full", "MOG2 work",
              "mot/full", "bg/full", "bg/work");
  for (const auto& [size, r] : rates()) {
    const double m = median(r[kOursMotion]), b = median(r[kOursBackground]), full = median(r[kMog2Full]),
                 work = median(r[kMog2Working]);
    std::printf("%-10s %10.1f %10.1f %12.1f %12.1f %9.2f %9.2f %9.2f\n", size.c_str(), m, b, full, work,
                full > 0 ? m / full : 0.0, full > 0 ? b / full : 0.0, work > 0 ? b / work : 0.0);
  }
  std::printf("(the copy into the output surface alone, included in ours:");
  for (const auto& [size, r] : rates()) std::printf(" %s %.0f fps", size.c_str(), median(r[kCopyOnly]));
  std::printf(")\n\n%-10s %14s %14s %9s\n", "channel", "decode ms/fr", "vision ms/fr", "share");
  for (const auto& [size, decode] : decodeMsPerFrame()) {
    const double vision = channelMsPerFrame()[size];
    std::printf("%-10s %14.3f %14.3f %8.1f%%\n", size.c_str(), decode, vision, decode > 0 ? 100 * vision / decode : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
