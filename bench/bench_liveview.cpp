// The live-view client on many channels: the demo recorder (a child
// process) streams N channels of 704x576 H.264 at 25 pictures a second, and
// the client's own path takes them: a Recorder conversation, one Matrix
// viewer 3 per channel in a matrix window (cells of 352x288, stretched),
// each decoding and painting every picture. Figures per run: pictures shown
// per second per channel, samples that never reached a viewer, CPU time per
// channel (the whole client process) and the latency from the recorder's
// send to the painted picture (p50, p99).
//
// The baseline in the same program is Debian's ffmpeg (one decoding thread,
// output to null) decoding the very same clips, made by the recorder's clip
// factory: its CPU time per second of video is the least a channel costs. A
// second ffmpeg run also brings each picture to a cell in 24-bit RGB with
// libswscale: what a bare program showing the same cells costs.
//
// Where the channels run is one parameter (`--apartments=N`, default 1):
// the channels are dealt round-robin over N client apartments, each on a
// thread of its own with its own live-view service, recorder conversation
// and matrix window; 1 is the client as it is, everything on one thread.
// The same run measures a second placement beside it: one client apartment
// whose channels are Matrix viewer 2 cells, dealt round-robin over K
// worker apartments ("Ap1".."ApK", `--workers=K`, default the core count),
// so decoding and painting run in parallel while the client thread only
// routes samples.
// Both placements are measured at 16 channels (`--channels=N` for another
// count). A count is held when no sample is lost, every channel shows 24
// pictures a second or more and p99 of the latency is under 50 ms. After
// the first figures the count is raised by four up to 128 channels until
// it is no longer held (or lowered until it is), and the highest count held
// is reported per placement (`--no-ramp` leaves this out).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domainschema/MediaSampleKind.h"
#include "kscore/base/AssertionException.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "mediafoundation/runtime/AuxFFmpegDecoders.h"
#include "mediafoundation/runtime/Mf_AuxFFmpegLoader.h"
#include "mediafoundation/selection/Mf_DecoderSelection.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"
#include "mediaplayer/interfaces/DecoderFactories.h"
#include "platform/msg/Msg.h"
#include "platform/time/FileTime.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "testpeer/clips/Clip.h"

extern char** environ;

namespace {

using namespace ks;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 25;
constexpr int kCellW = 352, kCellH = 288;
constexpr std::int64_t kFrameUnits = 10'000'000 / kFps;  // 100 ns units
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-live";
constexpr double kHeldP99Ms = 50;
constexpr int kMostChannels = 128;

double processCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string besideThisProgram(const std::string& relative) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path() / relative).lexically_normal().string();
}

// ---- what the viewers' decoders see --------------------------------------

// Per channel, written by the thread of its viewer, read between runs.
struct ChannelStats {
  std::mutex m;
  std::int64_t shown = 0;
  std::int64_t lost = 0;  // gaps in the pictures' times
  std::int64_t lastT = 0;
  std::vector<double> latencyMs;
  std::vector<double> workMs;  // decoding and painting, per picture
  void reset() {
    std::lock_guard<std::mutex> lock(m);
    shown = lost = 0;
    latencyMs.clear();
    workMs.clear();
  }
};

std::mutex g_statsMutex;
std::map<std::string, std::unique_ptr<ChannelStats>> g_stats;  // by viewer name

ChannelStats& statsOf(const std::string& viewer) {
  std::lock_guard<std::mutex> lock(g_statsMutex);
  std::unique_ptr<ChannelStats>& s = g_stats[viewer];
  if (!s) s = std::make_unique<ChannelStats>();
  return *s;
}

// The client's H.264 frame decoder on its default road (the run-time
// FFmpeg, as the programs start with it; the built-in one where the
// run-time libraries do not load), timed: a viewer decodes and paints each
// picture synchronously inside decodeSample, so when it returns with a
// picture, that picture is on the window.
template <typename Decoder>
class TimedH264Decoder final : public Decoder {
 public:
  using Decoder::Decoder;
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override {
    const MX_DecodeStreamRec* config = this->config_.get();
    if (!stats_) stats_ = &statsOf(config ? config->Id : std::string());
    const bool picture = isPictureSample(sample.F);
    const std::int64_t t = sample.T;
    const auto w0 = Clock::now();
    const std::int32_t n = Decoder::decodeSample(sample, reserved);
    if (!picture) return n;
    const double workMs = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();
    const double latencyMs = static_cast<double>(static_cast<std::int64_t>(win::currentFileTime()) - t) / 1e4;
    std::lock_guard<std::mutex> lock(stats_->m);
    if (stats_->lastT != 0 && t > stats_->lastT)
      stats_->lost += std::max<std::int64_t>(0, std::llround(double(t - stats_->lastT) / kFrameUnits) - 1);
    stats_->lastT = t;
    stats_->shown += n;
    if (n > 0) {
      stats_->latencyMs.push_back(latencyMs);
      stats_->workMs.push_back(workMs);
    }
    return n;
  }

 private:
  ChannelStats* stats_ = nullptr;
};

class TimedDecoders final : public ObjectFactoryInterceptor<MatrixDecoder> {
 public:
  std::unique_ptr<MatrixDecoder> create(const std::string& name) override {
    if (name != "FF_H264") return nullptr;
    const Mf_AuxFFmpegLoader& loader = Mf_AuxFFmpegLoader::instance();
    if (loader.failed()) return std::make_unique<TimedH264Decoder<Mx3_FFmpegMatrixDecoder>>();
    return std::make_unique<TimedH264Decoder<ffaux::Mf_FFmpegMatrixDecoder>>(loader);
  }
};

// ---- the recorder and ffmpeg, child processes ----------------------------

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& out) {
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    wait();
  }
  // The child's CPU seconds once it has ended.
  double wait() {
    if (pid_ <= 0) return 0;
    int status = 0;
    rusage u{};
    ::wait4(pid_, &status, 0, &u);
    pid_ = -1;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

struct Recorder {
  std::string dir;
  std::unique_ptr<Child> child;
  int port = 0;

  explicit Recorder(int channels) {
    dir = (std::filesystem::temp_directory_path() / ("bench-live-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir + "/port");
    ::setenv("ZUR_RECORDER_PASSWORD", kPassword, 1);
    child = std::make_unique<Child>(
        std::vector<std::string>{besideThisProgram("../tools/zur-recorder"), "--port", "0", "--port-file",
                                 dir + "/port", "--channels", std::to_string(channels), "--size", "704x576",
                                 "--fps", std::to_string(kFps), "--user", kUser, "--event-interval", "0",
                                 "--max-connections", std::to_string(channels + 8)},
        dir + "/recorder.log");
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (child->running() && port <= 0 && Clock::now() < end) {
      std::ifstream in(dir + "/port");
      in >> port;
      if (port <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Recorder() {
    child.reset();
    std::filesystem::remove_all(dir);
  }
};

// ---- the client -----------------------------------------------------------

class Bootstrap final : public QcfBootstrapHandler {
 public:
  void registerServices(QcfLoader& loader) override {
    loader.registerServiceFactory("RerEvuver", std::make_unique<RerEvuverServiceFactory>());
  }
};

ProcessArgs& processArgs() {
  static Bootstrap bootstrap;
  static ProcessArgs args = [] {
    ProcessArgs a;
    a.programName = "bench_liveview";
    a.bootstrapHandler = &bootstrap;
    return a;
  }();
  return args;
}

// The start-up script of one client apartment: its service, the recorder,
// and a matrix window with a viewer per channel, as the client program has.
// With `workers` > 0 the viewers are Matrix viewer 2 cells on that many
// worker apartments; otherwise Matrix viewer 3 cells on the client thread.
std::string clientScript(int index, int port, const std::vector<int>& channels, int workers) {
  const int n = static_cast<int>(channels.size());
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + columns - 1) / columns;
  const std::string svc = "Nm" + std::to_string(index), shell = "Ctrl" + std::to_string(index);
  std::string s = "<CreateService Name=\"" + svc + "\" Class=\"RerEvuver\"/><OpenShell Name=\"" + shell +
                  "\"><QcfConnectionConfig/><Connect Service=\"" + svc + "\" Endpoint=\"Ctrl0\"/></OpenShell>" +
                  "<Sendto Shell=\"" + shell + "\">" +
                  "<NMConversation Name=\"R01\" Type=\"Open\" Class=\"Recorder\"><Recorder Address=\"127.0.0.1\" Port=\"" +
                  std::to_string(port) + "\" UserName=\"" + kUser + "\" Password=\"" + kPassword +
                  "\"/></NMConversation><NMConversation Name=\"Main\" Type=\"Open\" Class=\"Window\"><Window Width=\"" +
                  std::to_string(columns * kCellW) + "\" Height=\"" + std::to_string(rows * kCellH) +
                  "\"/></NMConversation>";
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%02d", channels[static_cast<std::size_t>(i)]);
    const std::string placement = workers > 0 ? "\" Apartment=\"Ap" + std::to_string(i % workers + 1) + "\"/>"
                                              : "\" Options=\":stretch:\"/>";
    s += std::string("<NMConversation Name=\"") + name + "\" Type=\"Open\" Class=\"" +
         (workers > 0 ? "MatrixViewer2" : "MatrixViewer3") + "\"><Window Parent=\"Main\" Left=\"" +
         std::to_string(i % columns * kCellW) + "\" Top=\"" + std::to_string(i / columns * kCellH) +
         "\" Width=\"" + std::to_string(kCellW) + "\" Height=\"" + std::to_string(kCellH) + placement +
         "<Stream Recorder=\"R01\" Channel=\"" +
         std::to_string(channels[static_cast<std::size_t>(i)]) + "\"/></NMConversation>";
  }
  return s + "</Sendto>";
}

class ClientApartment {
 public:
  ClientApartment(int index, int port, const std::vector<int>& channels, int workers) {
    ProcessContext::instance().setArgs(&processArgs());
    const std::string script = clientScript(index, port, channels, workers);
    win::StartThread(
        [this, index, script] {
          auto rec = newOpenApartmentRec();
          rec->Name = "Client" + std::to_string(index);
          runApartmentOnCallingThread(std::move(rec), std::make_unique<Handler>(*this, script));
        },
        &thread_);
  }
  ~ClientApartment() {
    while (threadId_.load() == 0 && !failed_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!failed_) win::PostThreadMessage(threadId_.load(), win::WM_QUIT, 0, 0);
    win::WaitForSingleObject(thread_, 30000);
  }

 private:
  class Handler final : public ApartmentThreadHandler {
   public:
    Handler(ClientApartment& owner, std::string script) : owner_(owner), script_(std::move(script)) {}
    void onStarted(ApartmentThread& thread) override {
      try {
        QcfLoaderCtrl& ctrl = thread.loaderCtrl();
        ctrl.executeFragment(script_, XtagInfo("bench", "bench", 1), ctrl.connectedShell());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_liveview: the client script failed: %s\n", e.what());
        owner_.failed_ = true;
        return;
      }
      owner_.threadId_ = win::GetCurrentThreadId();
      thread.activate();
    }

   private:
    ClientApartment& owner_;
    std::string script_;
  };

  win::HTHREAD thread_;
  std::atomic<win::DWORD> threadId_{0};
  std::atomic<bool> failed_{false};
};

// ---- one measured run -----------------------------------------------------

struct LiveFigures {
  int channels = 0;
  int apartments = 0;
  int workers = 0;  // worker apartments of Matrix viewer 2 cells; 0: Matrix viewer 3
  bool started = false;
  double seconds = 0;
  double fpsPerChannelMin = 0, fpsPerChannelMean = 0;
  std::int64_t lost = 0;
  double cpuPerChannel = 0;  // share of one core
  double p50 = 0, p99 = 0;
  double workP50 = 0, workP99 = 0;
  // Held: no sample lost, every channel at 24 pictures a second or more, and
  // p99 from the recorder's send to the painted picture under 50 ms; a
  // picture that is shown late is not shown live.
  bool held() const { return started && lost == 0 && fpsPerChannelMin >= kFps - 1 && p99 < kHeldP99Ms; }
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

std::string viewerName(int channel) {
  char name[16];
  std::snprintf(name, sizeof name, "S%02d", channel);
  return name;
}

LiveFigures measureLive(int channels, int apartments, int workers, double seconds) {
  LiveFigures f;
  f.channels = channels;
  f.apartments = apartments;
  f.workers = workers;
  Recorder recorder(channels);
  if (recorder.port <= 0) {
    std::ifstream log(recorder.dir + "/recorder.log");
    std::fprintf(stderr, "bench_liveview: the recorder did not start: %s\n",
                 std::string(std::istreambuf_iterator<char>(log), {}).c_str());
    return f;
  }
  {
    std::lock_guard<std::mutex> lock(g_statsMutex);
    g_stats.clear();
  }
  std::vector<std::vector<int>> placement(static_cast<std::size_t>(apartments));
  for (int ch = 1; ch <= channels; ++ch) placement[static_cast<std::size_t>((ch - 1) % apartments)].push_back(ch);
  std::vector<std::unique_ptr<ClientApartment>> clients;
  for (int a = 0; a < apartments; ++a)
    if (!placement[static_cast<std::size_t>(a)].empty())
      clients.push_back(
          std::make_unique<ClientApartment>(a + 1, recorder.port, placement[static_cast<std::size_t>(a)], workers));

  // Every channel showing pictures, then a moment to settle.
  const auto end = Clock::now() + std::chrono::seconds(60);
  for (int ch = 1; ch <= channels && Clock::now() < end;) {
    ChannelStats& s = statsOf(viewerName(ch));
    bool shown;
    {
      std::lock_guard<std::mutex> lock(s.m);
      shown = s.shown > 0;
    }
    if (shown)
      ++ch;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  f.started = Clock::now() < end;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (int ch = 1; ch <= channels; ++ch) statsOf(viewerName(ch)).reset();

  const double cpu0 = processCpuSeconds();
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu1 = processCpuSeconds();
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  std::vector<double> latencies, work;
  double fpsSum = 0, fpsMin = 1e9;
  for (int ch = 1; ch <= channels; ++ch) {
    ChannelStats& s = statsOf(viewerName(ch));
    std::lock_guard<std::mutex> lock(s.m);
    const double fps = static_cast<double>(s.shown) / wall;
    fpsSum += fps;
    fpsMin = std::min(fpsMin, fps);
    f.lost += s.lost;
    latencies.insert(latencies.end(), s.latencyMs.begin(), s.latencyMs.end());
    work.insert(work.end(), s.workMs.begin(), s.workMs.end());
  }
  clients.clear();
  f.seconds = wall;
  f.fpsPerChannelMean = fpsSum / channels;
  f.fpsPerChannelMin = fpsMin;
  f.cpuPerChannel = (cpu1 - cpu0) / wall / channels;
  f.p50 = percentile(latencies, 0.50);
  f.p99 = percentile(latencies, 0.99);
  f.workP50 = percentile(work, 0.50);
  f.workP99 = percentile(work, 0.99);
  return f;
}

// ---- the baseline -----------------------------------------------------------

// CPU seconds ffmpeg takes per second of the channel's video, decoding with
// one thread to null, through `filters` when given. The clip is looped in the
// file; a run over one loop takes out ffmpeg's own start.
double ffmpegShareOfChannel(int channel, const std::string& dir, const std::vector<std::string>& filters) {
  peer::ChannelSpec spec;
  spec.number = channel;
  spec.width = 704;
  spec.height = 576;
  spec.fps = kFps;
  const peer::ChannelClips clips = peer::makeChannelClips(spec);
  std::string loop = clips.video.header;
  for (const peer::ClipSample& s : clips.video.frames) loop += s.bytes;
  constexpr int kLoops = 10;
  double cpu[2];
  for (int run = 0; run < 2; ++run) {
    const int loops = run == 0 ? 1 : kLoops;
    const std::string file = dir + "/ch" + std::to_string(channel) + "-" + std::to_string(loops) + ".h264";
    {
      std::ofstream out(file, std::ios::binary);
      for (int i = 0; i < loops; ++i) out << loop;
    }
    std::vector<std::string> args{"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-f", "h264", "-i", file};
    args.insert(args.end(), filters.begin(), filters.end());
    args.insert(args.end(), {"-f", "null", "-"});
    Child ffmpeg(args, dir + "/ffmpeg.log");
    cpu[run] = ffmpeg.wait();
  }
  const double videoSeconds = static_cast<double>((kLoops - 1) * clips.video.frames.size()) / kFps;
  return (cpu[1] - cpu[0]) / videoSeconds;
}

std::vector<LiveFigures> g_live;
double g_ffmpegShare = 0;
double g_ffmpegCellShare = 0;
int g_apartments = 1;
int g_workers = 4;
int g_channels = 16;

void measureLiveInto(benchmark::State& state, int apartments, int workers) {
  const int channels = static_cast<int>(state.range(0));
  LiveFigures f;
  for (auto _ : state) {
    f = measureLive(channels, apartments, workers, 10);
    state.SetIterationTime(f.seconds);
  }
  if (!f.started) state.SkipWithError("not every channel showed pictures");
  state.counters["fps_per_channel"] = f.fpsPerChannelMean;
  state.counters["fps_min"] = f.fpsPerChannelMin;
  state.counters["lost_samples"] = static_cast<double>(f.lost);
  state.counters["cpu_per_channel"] = f.cpuPerChannel;
  state.counters["p50_ms"] = f.p50;
  state.counters["p99_ms"] = f.p99;
  state.counters["decode_paint_p50_ms"] = f.workP50;
  g_live.push_back(f);
}

// Registered in main, at the channel count of the command line.
void BM_LiveViewDecodesAndPaints(benchmark::State& state) { measureLiveInto(state, g_apartments, 0); }
void BM_LiveViewOnWorkerApartments(benchmark::State& state) { measureLiveInto(state, 1, g_workers); }

double ffmpegShareOfChannels(benchmark::State& state, const std::vector<std::string>& filters) {
  const int channels = static_cast<int>(state.range(0));
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("bench-ffmpeg-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  double sum = 0;
  for (auto _ : state) {
    const auto w0 = Clock::now();
    sum = 0;
    for (int ch = 1; ch <= channels; ++ch) sum += ffmpegShareOfChannel(ch, dir, filters);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - w0).count());
  }
  std::filesystem::remove_all(dir);
  state.counters["cpu_per_channel"] = sum / channels;
  return sum / channels;
}

// Decoding alone: the least a channel can cost.
void BM_FfmpegDecodesTheSameClips(benchmark::State& state) { g_ffmpegShare = ffmpegShareOfChannels(state, {}); }
BENCHMARK(BM_FfmpegDecodesTheSameClips)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Decoding and bringing every picture to a cell in 24-bit RGB with
// libswscale, nearest neighbour: a bare program that shows the same cells.
void BM_FfmpegDecodesAndScalesToTheCell(benchmark::State& state) {
  g_ffmpegCellShare = ffmpegShareOfChannels(
      state, {"-vf", "scale=" + std::to_string(kCellW) + ":" + std::to_string(kCellH) + ":flags=neighbor,format=bgr24"});
}
BENCHMARK(BM_FfmpegDecodesAndScalesToTheCell)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

std::string placementOf(const LiveFigures& f) {
  if (f.workers > 0) return "Matrix viewer 2 on " + std::to_string(f.workers) + " worker apartments";
  return "Matrix viewer 3 on " + std::to_string(f.apartments) + " client apartment(s)";
}

void print(const LiveFigures& f) {
  std::printf("  %2d channels, %s: %5.1f pictures/s per channel (lowest %4.1f), %lld samples lost, "
              "%5.1f%% of a core per channel, latency p50 %.1f ms p99 %.1f ms (decoding and painting p50 %.2f ms "
              "p99 %.2f ms)%s\n",
              f.channels, placementOf(f).c_str(), f.fpsPerChannelMean, f.fpsPerChannelMin, static_cast<long long>(f.lost),
              100 * f.cpuPerChannel, f.p50, f.p99, f.workP50, f.workP99, f.held() ? "" : "  (not held)");
}

// The placements measured at the same channel count, a column each.
void printSideBySide(const std::vector<LiveFigures>& figures) {
  const auto row = [&](const char* what, const char* format, auto value) {
    std::printf("  %-38s", what);
    for (const LiveFigures& f : figures) {
      char cell[64];
      std::snprintf(cell, sizeof cell, format, value(f));
      std::printf(" %-44s", cell);
    }
    std::printf("\n");
  };
  std::printf("  %-38s", "");
  for (const LiveFigures& f : figures) std::printf(" %-44s", placementOf(f).c_str());
  std::printf("\n");
  row("channels", "%d", [](const LiveFigures& f) { return f.channels; });
  row("pictures/s per channel", "%.1f", [](const LiveFigures& f) { return f.fpsPerChannelMean; });
  row("lowest channel, pictures/s", "%.1f", [](const LiveFigures& f) { return f.fpsPerChannelMin; });
  row("samples lost", "%lld", [](const LiveFigures& f) { return static_cast<long long>(f.lost); });
  row("CPU per channel, % of a core", "%.1f", [](const LiveFigures& f) { return 100 * f.cpuPerChannel; });
  row("latency p50, ms", "%.1f", [](const LiveFigures& f) { return f.p50; });
  row("latency p99, ms", "%.1f", [](const LiveFigures& f) { return f.p99; });
  row("decoding+painting p50, ms", "%.2f", [](const LiveFigures& f) { return f.workP50; });
  row("decoding+painting p99, ms", "%.2f", [](const LiveFigures& f) { return f.workP99; });
  if (g_ffmpegShare > 0)
    row("CPU per channel / ffmpeg", "%.2fx", [](const LiveFigures& f) { return f.cpuPerChannel / g_ffmpegShare; });
  if (g_ffmpegCellShare > 0)
    row("  / ffmpeg scaling to a cell", "%.2fx",
        [](const LiveFigures& f) { return f.cpuPerChannel / g_ffmpegCellShare; });
  row("held (no loss, >= 24/s, p99 < 50 ms)", "%s", [](const LiveFigures& f) { return f.held() ? "yes" : "no"; });
}

// Raises the count until it is no longer held, or lowers it until it is.
int highestHeld(const LiveFigures& first) {
  int highest = 0;
  if (first.held()) {
    highest = first.channels;
    for (int channels = highest + 4; channels <= kMostChannels; channels += 4) {
      const LiveFigures f = measureLive(channels, first.apartments, first.workers, 8);
      print(f);
      if (!f.held()) break;
      highest = channels;
    }
  } else {
    for (int channels = first.channels - 4; channels >= 1; channels -= channels > 4 ? 4 : 1) {
      const LiveFigures f = measureLive(channels, first.apartments, first.workers, 8);
      print(f);
      if (f.held()) {
        highest = channels;
        break;
      }
    }
  }
  return highest;
}

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
  root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(true, true)));
  // Headless: what is measured is decoding and painting into the windows.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // No channel has sound; no sound device is opened.
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<char*> rest;
  bool ramp = true;
  g_workers = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--apartments=", 0) == 0)
      g_apartments = std::max(1, std::atoi(a.c_str() + 13));
    else if (a.rfind("--workers=", 0) == 0)
      g_workers = std::max(1, std::atoi(a.c_str() + 10));
    else if (a.rfind("--channels=", 0) == 0)
      g_channels = std::max(1, std::atoi(a.c_str() + 11));
    else if (a == "--no-ramp")
      ramp = false;
    else
      rest.push_back(argv[i]);
  }
  int restCount = static_cast<int>(rest.size());
  // The programs' start-up, with the timed decoder in front of the
  // selection's choice for H.264.
  MatrixDecoderFactoryManager::instance().addInterceptor(std::make_unique<TimedDecoders>());
  installMfInterceptors();
  Mf_setParameter("auxAsDefault", "yes");
  for (auto [name, fn] : {std::pair{"BM_LiveViewDecodesAndPaints", &BM_LiveViewDecodesAndPaints},
                          std::pair{"BM_LiveViewOnWorkerApartments", &BM_LiveViewOnWorkerApartments}})
    benchmark::RegisterBenchmark(name, fn)
        ->Arg(g_channels)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("live view of 704x576 H.264 at %d fps, %u cores\n", kFps, std::thread::hardware_concurrency());
  printSideBySide(g_live);
  if (g_ffmpegShare > 0)
    std::printf("  ffmpeg -threads 1 decoding the same clips: %.1f%% of a core per channel\n", 100 * g_ffmpegShare);
  if (g_ffmpegCellShare > 0)
    std::printf("  ffmpeg -threads 1 decoding them and scaling to %dx%d BGR24: %.1f%% of a core per channel\n", kCellW,
                kCellH, 100 * g_ffmpegCellShare);
  if (!ramp) return 0;
  for (const LiveFigures& first : g_live)
    std::printf("  highest count held: %d channels (%u cores, %s)\n", highestHeld(first),
                std::thread::hardware_concurrency(), placementOf(first).c_str());
  return 0;
}
