// A logged-in client's keep-alive round trip to a socket server while
// another peer sends one endless attribute before logging in, beside the
// same round trip idle and over a bare loopback connection. The server runs
// on an apartment thread of its own; the client and the bare echo use
// blocking system sockets. "uncapped" lifts the element limit (setting 0),
// which is how the server behaved before it had one.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchServer.h"
#include "bench/BenchSupport.h"
#include "kscore/records/QcfProtocol.h"

namespace {

using namespace ks;

const std::string kPing = "<Sx0Ack/>";

// Takes every login; the keep-alive is answered by the connection itself.
class AcceptAll final : public QcfProtocolBase {
 public:
  std::unique_ptr<XtagHandler> createRootXtagHandler() override { return std::make_unique<XtagHandler>(); }
  bool handleEvent(QcfShellEvent& e) override { return e.type() == kShellAuthorizing; }
  void collectDispatchTarget(ParseFrame&, DispatchEntry*, int&, bool) override {}
};

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until `end` has come; false when the connection ended first.
bool readUntil(int fd, const std::string& end) {
  std::string got;
  char buf[4096];
  while (got.find(end) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// One round trip of the keep-alive, in nanoseconds.
std::int64_t roundTrip(int fd) {
  const std::int64_t start = bench::nowNs();
  if (!sendAll(fd, kPing) || !readUntil(fd, kPing)) return -1;
  return bench::nowNs() - start;
}

// Sends an attribute that never ends, 64 KB at a time; when the server
// closes the connection it starts again on a new one.
class Offender {
 public:
  explicit Offender(int port) : thread_([this, port] { run(port); }) {}
  ~Offender() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t bytes() const { return bytes_.load(); }
  std::uint64_t connections() const { return connections_.load(); }

 private:
  void run(int port) {
    const std::string chunk(64 * 1024, 'a');
    while (!stop_) {
      const int fd = connectTo(port);
      if (fd < 0) break;
      ++connections_;
      const timeval timeout{0, 200000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      bool ok = sendAll(fd, "<Login Pin='Echo' UserName='");
      while (ok && !stop_) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
          bytes_ += static_cast<std::uint64_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          continue;
        } else {
          ok = false;
        }
      }
      ::close(fd);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> connections_{0};
  std::thread thread_;
};

// Medians of the p50 of each run, for the summary.
std::vector<double> g_bare, g_idle, g_capped, g_uncapped;

double p50(std::vector<std::int64_t> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
  return static_cast<double>(samples[samples.size() / 2]) / 1000.0;
}

enum class Load { kIdle, kCapped, kUncapped };

void BM_PinRoundTrip(benchmark::State& state, Load load) {
  if (load == Load::kUncapped)
    ::setenv("ZUR_ELEMENT_BYTES_BEFORE_LOGIN", "0", 1);
  else
    ::unsetenv("ZUR_ELEMENT_BYTES_BEFORE_LOGIN");
  bench::ServerThread server("Echo", [] { return std::make_unique<AcceptAll>(); });
  const int fd = connectTo(server.port());
  if (fd < 0 || !sendAll(fd, "<Login UserName='u' Password='p' Pin='Echo'/>") || !readUntil(fd, "/>")) {
    state.SkipWithError("no login");
    return;
  }
  std::unique_ptr<Offender> offender;
  if (load != Load::kIdle) {
    offender = std::make_unique<Offender>(server.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<std::int64_t> samples;
  for (auto _ : state) {
    const std::int64_t ns = roundTrip(fd);
    if (ns < 0) {
      state.SkipWithError("the good client lost its connection");
      break;
    }
    samples.push_back(ns);
  }
  if (offender) {
    state.counters["offender_MB"] = static_cast<double>(offender->bytes()) / 1e6;
    state.counters["offender_conns"] = static_cast<double>(offender->connections());
    offender.reset();
  }
  ::close(fd);
  bench::reportLatency(state, samples);
  (load == Load::kIdle ? g_idle : load == Load::kCapped ? g_capped : g_uncapped).push_back(p50(samples));
  ::unsetenv("ZUR_ELEMENT_BYTES_BEFORE_LOGIN");
}
BENCHMARK_CAPTURE(BM_PinRoundTrip, idle, Load::kIdle)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PinRoundTrip, beside_oversized_element, Load::kCapped)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PinRoundTrip, beside_oversized_element_uncapped, Load::kUncapped)
    ->UseRealTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond);

// The same bytes echoed by a thread over a bare loopback connection.
void BM_BareTcpRoundTrip(benchmark::State& state) {
  sockaddr_in sa{};
  const int listener = bench::listenOnLoopback(&sa);
  std::thread echo([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || !sendAll(fd, std::string(buf, static_cast<std::size_t>(n)))) break;
    }
    ::close(fd);
  });
  const int fd = connectTo(ntohs(sa.sin_port));
  std::vector<std::int64_t> samples;
  for (auto _ : state) samples.push_back(roundTrip(fd));
  ::close(fd);
  echo.join();
  ::close(listener);
  bench::reportLatency(state, samples);
  g_bare.push_back(p50(samples));
}
BENCHMARK(BM_BareTcpRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  // The offender's closes are ERROR lines; they are not what is measured.
  if (const int status = bench::runBenchmarks(argc, argv, log4cplus::FATAL_LOG_LEVEL)) return status;
  const double bare = bench::median(g_bare);
  const double idle = bench::median(g_idle);
  const double capped = bench::median(g_capped);
  const double uncapped = bench::median(g_uncapped);
  std::printf("median p50 round trip: bare TCP %.1f us, pin idle %.1f us, beside an oversized element %.1f us "
              "(%.2fx idle)",
              bare, idle, capped, idle > 0 ? capped / idle : 0.0);
  if (uncapped > 0) std::printf(", uncapped %.1f us (%.1fx idle)", uncapped, idle > 0 ? uncapped / idle : 0.0);
  std::printf("\n");
  return 0;
}
