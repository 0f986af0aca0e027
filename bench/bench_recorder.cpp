// How many 704x576 H.264 channels at 25 pictures a second the demo recorder
// serves from one core. The recorder runs on its own apartment thread and
// streams 16 and 64 channels to plain loopback clients that only drain their
// sockets; the figure is the recorder thread's CPU time per second of
// streaming. The baseline in the same program is a thread that writes the
// very same stream bytes (the composed sample elements) at the same pace
// into as many bare TCP connections.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "kscore/execution/Apartment.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ProcessContext.h"
#include "domainschema/MediaRecords.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/msg/Msg.h"
#include "testpeer/recorder/RecorderServer.h"

namespace {

using namespace ks;
using namespace ks::peer;
using Clock = std::chrono::steady_clock;

// Sets both the largest benchmark argument and the number of channels the recorder is built with.
// Only runs with this many channels feed the summary that main prints.
constexpr int kMaxChannels = 64;
constexpr int kFps = 25;

// Built on the first call and shared from then on, so the recorder and the bare TCP baseline
// stream the same pictures.
const ChannelClips& clip() {
  static const ChannelClips clips = [] {
    ChannelSpec spec;
    spec.clipSeconds = 2;
    return makeChannelClips(spec);
  }();
  return clips;
}

// Takes a clock id and not a thread, so one thread can read the CPU time another has used. The
// value is a running total in seconds; callers subtract two readings.
double threadCpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads and drops whatever arrives on the sockets it is given.
class Drain {
 public:
  // The thread enters run() at once, possibly before this constructor has returned, so all that
  // run() uses must be initialized before thread_.
  Drain() : thread_([this] { run(); }) {}
  ~Drain() {
    // The join has to come before the closes, or run() could still be polling a descriptor that is
    // already closed. Sockets passed to add() belong to the drain from then on.
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  void add(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
  }
  std::uint64_t bytes() const { return bytes_.load(); }

 private:
  void run() {
    std::string buffer(1 << 16, '\0');
    while (!stop_) {
      // The list is copied under the lock and polled without it, so add() never waits for a poll
      // to end. A socket added meanwhile joins in the next round.
      std::vector<pollfd> polls;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
      }
      // The 20 ms limit lets the loop notice stop_ and new sockets when nothing arrives. With no
      // sockets yet, the 1 ms sleep keeps the loop from spinning.
      if (polls.empty() || ::poll(polls.data(), polls.size(), 20) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      for (const pollfd& p : polls)
        if (p.revents & POLLIN) {
          // One read of at most 65536 bytes per socket and round, so a busy stream can't hold up
          // the others; what is left over shows up in the next poll.
          const ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n > 0) bytes_ += static_cast<std::uint64_t>(n);
        }
    }
  }
  std::mutex mutex_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  // Must stay the last member: members are initialized in the order of declaration, and run() uses
  // all those above.
  std::thread thread_;
};

// Takes the port in host byte order. A failure ends the program, since a figure taken with fewer
// streams would mean nothing.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
  return fd;
}

// send() may accept only part of the text, so the loop goes on from the offset reached.
// MSG_NOSIGNAL turns a closed peer into an error return, which aborts here, in place of a SIGPIPE.
void sendAll(int fd, const std::string& text) {
  for (std::size_t off = 0; off < text.size();) {
    const ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    off += static_cast<std::size_t>(n);
  }
}

// Reads until `needle` has arrived; returns everything read.
std::string readUntil(int fd, const std::string& needle) {
  std::string in;
  char buffer[4096];
  // Searches all the text read so far, so a needle split over two reads is still found. Bytes that
  // came in behind the needle are consumed too and are part of the result.
  while (in.find(needle) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) std::abort();
    in.append(buffer, static_cast<std::size_t>(n));
  }
  return in;
}

std::string loginElement(const std::string& user, const std::string& password) {
  return "<Login UserName='" + user + "' Password='" + password + "' Pin='CxClient'/>";
}

// The recorder on its own thread, with every channel playing the same clip.
class Recorder {
 public:
  // Returns only when run() has stored a port. run() sets key_, apartment_ and cpu_ before that,
  // so the accessors and the destructor can use them without further waiting.
  Recorder() {
    win::StartThread([this] { run(); }, &thread_);
    while (port_.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Recorder() {
    apartment_.load()->deactivate();
    win::WaitForSingleObject(thread_, 30000);
  }
  int port() const { return port_.load(); }
  // A key for the media logins, issued before the recorder serves.
  const std::string& key() const { return key_; }
  double cpuSeconds() const { return threadCpuSeconds(cpu_.load()); }

 private:
  // Body of the recorder thread. The server is created, run and destroyed here, inside the
  // lifetime of the apartment.
  void run() {
    clockid_t cpu;
    pthread_getcpuclockid(pthread_self(), &cpu);
    cpu_ = cpu;
    RecorderConfig config;
    config.port = 0;
    config.user = "bench";
    config.password = "bench";
    config.eventInterval = 0;
    // Each stream has a connection of its own, so 64 channels need 64; two are spare.
    config.maxConnections = kMaxChannels + 2;
    std::vector<ChannelClips> clips;
    for (int i = 1; i <= kMaxChannels; ++i) {
      ChannelSpec spec;
      spec.number = i;
      config.channels.push_back(spec);
      clips.push_back(clip());
    }
    std::unique_ptr<Apartment> ap = createApartment(newApartmentConfigRec());
    {
      auto server = std::make_unique<RecorderServer>(config, std::move(clips));
      // key_ is a plain string without a lock. It is written before the store to port_ that
      // releases the constructor, and not changed afterwards.
      key_ = server->issueKey();
      apartment_ = ap.get();
      // This store is the ready signal, so it has to come after key_ and apartment_. The port was
      // configured as 0, and clients need the number the server reports.
      port_ = server->port();
      ap->run();
      // The server goes first, then the apartment runs whatever work is still queued, and only
      // then is the thread's context dropped.
      server.reset();
    }
    ap->runUntilIdle();
    dropCurrentThreadContext();
  }
  win::HTHREAD thread_;
  std::atomic<int> port_{0};
  std::string key_;
  std::atomic<Apartment*> apartment_{nullptr};
  std::atomic<clockid_t> cpu_{};
};

// Opens a live stream per channel whose bytes go to the drain.
void openStreams(int port, const std::string& key, int channels, Drain& drain) {
  // Channels count from 1, as in the recorder's configuration. The Id ties the two requests
  // together: channel 3 is queried and fetched as 'L3'.
  for (int i = 1; i <= channels; ++i) {
    const int fd = connectTo(port);
    sendAll(fd, loginElement("TestUser", key));
    readUntil(fd, "LoginResult");
    sendAll(fd, "<MediaQuery Id='L" + std::to_string(i) + "' Type='Live' Channel='" + std::to_string(i) +
                    "' Cookie='1'/>");
    readUntil(fd, "QueryResult");
    sendAll(fd, "<Fetch Id='L" + std::to_string(i) + "' Cookie='1'/>");
    // Handed over only after both replies have been read; the drain would otherwise take them away
    // and readUntil would wait for ever.
    drain.add(fd);
  }
}

// The share of one core a thread used over one second of streaming.
template <typename CpuNow>
void measureOneSecond(benchmark::State& state, CpuNow cpuNow, std::vector<double>& shares) {
  // Divides by the measured time, as a sleep may last longer than asked: 0.25 s of CPU time in
  // 1.25 s gives a share of 0.2. Each iteration adds one share.
  for (auto _ : state) {
    const auto w0 = Clock::now();
    const double c0 = cpuNow();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double c1 = cpuNow();
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    state.SetIterationTime(wall);
    shares.push_back((c1 - c0) / wall);
  }
}

std::vector<double> g_recorderShares, g_bareShares;

// Works on its own copy, so the caller's order is kept. Three shares give the middle one, an even
// count the upper of the middle two, and an empty list 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RecorderStreamsH264Channels(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  clip();
  Recorder recorder;
  // Declared after the recorder and so destroyed before it: the client sockets are closed while
  // the recorder is still running.
  Drain drain;
  openStreams(recorder.port(), recorder.key(), channels, drain);
  // Gives the streams half a second to get going before the first reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> shares;
  const std::uint64_t b0 = drain.bytes();
  measureOneSecond(state, [&] { return recorder.cpuSeconds(); }, shares);
  // An iteration lasts about one second, so bytes per iteration stand for bytes per second.
  state.counters["MB/s"] = static_cast<double>(drain.bytes() - b0) / 1e6 / static_cast<double>(state.iterations());
  state.counters["core"] = median(shares);
  // Scales the load up to a full core: 16 channels at a share of 0.04 give 400.
  state.counters["channels_per_core"] = channels / median(shares);
  if (channels == kMaxChannels) g_recorderShares.insert(g_recorderShares.end(), shares.begin(), shares.end());
}
// The count is fixed at three because an iteration takes a second whatever the load; manual time
// makes the library use the time measured in the loop.
BENCHMARK(BM_RecorderStreamsH264Channels)->Arg(16)->Arg(kMaxChannels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same stream bytes, composed once, written at the same pace into bare
// sockets by one thread.
void BM_BareTcpWritesTheSameBytes(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  struct Sink final : QcfComposerCallback {
    std::string text;
    void write(const char* d, std::size_t n) override { text.append(d, n); }
    void flush() override {}
  };
  std::vector<std::string> frames;
  // Composing is done before the writer starts, so the baseline's CPU time covers the pacing and
  // the socket writes only.
  for (const ClipSample& s : clip().video.frames) {
    Sink sink;
    auto composer = newQcfComposer(nullptr, &sink);
    auto rec = newMediaSampleRec();
    rec->T = 133000000000000000;
    rec->F = s.key ? 0 : 1;
    rec->body.assign(s.bytes);
    rec->compose(*composer);
    composer->flush();
    frames.push_back(sink.text);
  }
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one; getsockname then tells which.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(listener, channels);
  socklen_t len = sizeof sa;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  Drain drain;
  std::vector<int> out;
  for (int i = 0; i < channels; ++i) {
    // The connection completes in the listener's backlog, so one thread can connect first and
    // accept afterwards.
    out.push_back(connectTo(ntohs(sa.sin_port)));
    drain.add(::accept(listener, nullptr, nullptr));
  }
  std::atomic<bool> stop{false};
  std::atomic<clockid_t> cpu{};
  std::atomic<bool> ready{false};
  std::thread writer([&] {
    clockid_t c;
    pthread_getcpuclockid(pthread_self(), &c);
    cpu = c;
    ready = true;
    const auto start = Clock::now();
    for (std::int64_t n = 0; !stop; ++n) {
      // Due times count from the start, not from the last write, so delays don't add up: frame 50
      // is due at 2,000,000 microseconds. A late writer catches up without sleeping.
      std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / kFps));
      const std::string& frame = frames[static_cast<std::size_t>(n) % frames.size()];
      for (int fd : out) sendAll(fd, frame);
    }
  });
  while (!ready) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> shares;
  measureOneSecond(state, [&] { return threadCpuSeconds(cpu.load()); }, shares);
  // The writer must have ended before its sockets are closed. The drain is still reading here, so
  // a blocked send can finish and the join returns.
  stop = true;
  writer.join();
  for (int fd : out) ::close(fd);
  ::close(listener);
  state.counters["core"] = median(shares);
  if (channels == kMaxChannels) g_bareShares.insert(g_bareShares.end(), shares.begin(), shares.end());
}
BENCHMARK(BM_BareTcpWritesTheSameBytes)->Arg(16)->Arg(kMaxChannels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Either median is 0 if its 64-channel run was filtered out, and the summary is then left out.
  const double recorder = median(g_recorderShares), bare = median(g_bareShares);
  if (recorder > 0 && bare > 0)
    std::printf("%d channels of 704x576 H.264 at %d fps: the recorder uses %.1f%% of a core, so one core serves "
                "about %.0f channels; bare TCP writes of the same bytes use %.1f%% (recorder/bare %.1fx)\n",
                kMaxChannels, kFps, 100 * recorder, kMaxChannels / recorder, 100 * bare, recorder / bare);
  return 0;
}
