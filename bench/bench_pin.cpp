// Media-sample-like records with 100 KB binary bodies sent through a
// logged-in client pin to a socket server, parsed there into records, beside
// the same bytes sent and received over a bare loopback TCP connection. Each
// side runs on a thread of its own; both figures are bytes of the stream per
// second of real time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/execution/Apartment.h"
#include "kscore/protocols/XmlShell.h"
#include "platform/msg/Msg.h"
#include "qcfloader/LoaderInterfaces.h"
#include "qcfloader/socket/Ldr_OutboundPin.h"
#include "qcfloader/socket/Ldr_SocketServer.h"
#include "qcfloader/socket/Ldr_SocketTransport.h"
#include "bench/BenchServer.h"
#include "bench/BenchSupport.h"

namespace {

using namespace ks;

constexpr std::size_t kBody = 100 * 1024;
constexpr int kRecordsPerIteration = 64;
constexpr std::size_t kQueueLimit = 1 << 20;  // what the sender lets wait in its queue

std::unique_ptr<LogDataRec_Impl> mediaRecord() {
  auto rec = newLogDataRec();
  rec->setTag("MS");
  rec->U = "Ch1";
  rec->L = 0;
  rec->F = "1700000000000";
  rec->N = 42;
  rec->body = bench::tildeBody(kBody, 5);
  return rec;
}

// The bytes kRecordsPerIteration records make on the wire.
const std::string& wireBytes() {
  static const std::string bytes = [] {
    bench::StringSink sink;
    auto composer = newQcfComposer(nullptr, &sink);
    auto rec = mediaRecord();
    for (int i = 0; i < kRecordsPerIteration; ++i) {
      rec->compose(*composer);
      composer->flush();
    }
    return sink.text;
  }();
  return bytes;
}

std::atomic<std::uint64_t> g_received{0};

// Parses every "MS" element into a record and counts its bytes.
class MediaSink final : public XtagHandler {
 public:
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    return ctx.frame->tag == "MS" ? std::unique_ptr<XtagHandler>(newLogDataRec()) : nullptr;
  }
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    if (auto* rec = dynamic_cast<LogDataRec*>(child.get())) {
      benchmark::DoNotOptimize(rec->body.data());
      g_received.fetch_add(1, std::memory_order_release);
    }
    return nullptr;
  }
};

// The application on the server's shell: accepts the login, takes the samples.
class MediaProtocol final : public QcfProtocolBase {
 public:
  std::unique_ptr<XtagHandler> createRootXtagHandler() override { return std::make_unique<MediaSink>(); }
  bool handleEvent(QcfShellEvent& e) override { return e.type() == kShellAuthorizing; }
  void collectDispatchTarget(ParseFrame&, DispatchEntry*, int&, bool) override {}
};

// The sending program: a client pin on the benchmark's thread.
class Sender final : public OutboundPinSite {
 public:
  explicit Sender(int port) {
    apartment_ = createApartment(newApartmentConfigRec());
    shell_ = newDefaultXmlShell();
    shell_->addProtocol(&events_);
    auto rec = newSS_BindOutboundRec();
    rec->Name = "Media";
    rec->SS_RemoteHostPart->Address = "127.0.0.1";
    rec->SS_RemoteHostPart->Port = port;
    rec->SS_LoginPart->Pin = "Media";
    pin_ = createOutboundPin(std::move(rec), *this);
    while (!events_.loggedIn) pumpOnce();
  }
  ~Sender() override {
    pin_.reset();
    shell_->removeProtocol(&events_);
    shell_.reset();
    apartment_->runUntilIdle();
  }
  const SS_ConnectionConfigRec& connectionConfig() override { return *config_; }
  XmlShell& shellFor(const std::string&) override { return *shell_; }

  // Sends the records and waits until the other side has parsed them all.
  void sendAll(LogDataRec& rec) {
    const std::uint64_t target = g_received.load() + kRecordsPerIteration;
    QcfConnection& conn = shell_->connection();
    QcfTransport& transport = *conn.transport();
    for (int i = 0; i < kRecordsPerIteration; ++i) {
      while (transport.pendingBytes() > kQueueLimit) pumpOnce();
      rec.compose(conn.composer());
      conn.composer().flush();
    }
    while (g_received.load(std::memory_order_acquire) < target) {
      if (transport.pendingBytes() > 0)
        pumpOnce();
      else
        std::this_thread::yield();
    }
  }

 private:
  struct Events final : QcfProtocolBase {
    bool loggedIn = false;
    std::unique_ptr<XtagHandler> createRootXtagHandler() override { return std::make_unique<XtagHandler>(); }
    bool handleEvent(QcfShellEvent& e) override {
      if (e.type() == kShellConnected) loggedIn = true;
      return false;
    }
    void collectDispatchTarget(ParseFrame&, DispatchEntry*, int&, bool) override {}
  };

  // Waits for the next socket event of this thread and runs it.
  static void pumpOnce() {
    win::MSG msg;
    if (win::GetMessage(&msg, 0, 0, 0)) win::DispatchMessage(&msg);
  }

  std::unique_ptr<Apartment> apartment_;
  std::unique_ptr<SS_ConnectionConfigRec> config_ = newSS_ConnectionConfigRec();
  std::unique_ptr<XmlShell> shell_;
  Events events_;
  std::unique_ptr<OutboundPin> pin_;
};

// Every run's rate, for the summary: the machine may be shared, so the
// medians of repeated runs (--benchmark_repetitions) are what to compare.
std::vector<double> g_pinRates;
std::vector<double> g_bareRates;

void BM_PinMediaSamples(benchmark::State& state) {
  // The receiving program: a socket server on its own apartment thread.
  bench::ServerThread receiver("Media", [] { return std::make_unique<MediaProtocol>(); });
  Sender sender(receiver.port());
  auto rec = mediaRecord();
  const std::size_t bytes = wireBytes().size();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) sender.sendAll(*rec);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_pinRates.push_back(static_cast<double>(bytes * state.iterations()) / seconds);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_PinMediaSamples)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes over a bare loopback connection with 204800-byte buffers:
// blocking sends here, a thread that receives and counts there.
void BM_BareTcpSameBytes(benchmark::State& state) {
  const std::string& bytes = wireBytes();
  sockaddr_in sa{};
  const int listener = bench::listenOnLoopback(&sa);
  std::atomic<std::uint64_t> received{0};
  std::thread reader([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    const int size = 204800;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    std::string buffer(204800, '\0');
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int size = 204800;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  std::uint64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::size_t off = 0; off < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, 0);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    sent += bytes.size();
    while (received.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_bareRates.push_back(static_cast<double>(sent) / seconds);
  ::close(fd);
  reader.join();
  ::close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_BareTcpSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  if (const int status = bench::runBenchmarks(argc, argv)) return status;
  const double pin = bench::median(g_pinRates);
  const double bare = bench::median(g_bareRates);
  if (pin > 0 && bare > 0)
    std::printf("median of %zu runs: pin %.0f MB/s, bare TCP %.0f MB/s: the pin reaches %.0f%% of the bare figure\n",
                g_pinRates.size(), pin / 1e6, bare / 1e6, 100.0 * pin / bare);
  return 0;
}
