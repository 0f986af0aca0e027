// COM remoting against the bare socket it runs on. A local server's object
// lives on a server thread with its own message loop, reached over its Unix
// socket as a client in another process would reach it:
//  - one IDispatch round trip carrying 8 BSTR arguments (32 characters
//    each) and an I4 result;
//  - events fired by the server to 1 and 2 sinks of the client, each with
//    the event object by reference, as the control delivers them: to one
//    sink after another without waiting, the next once the last answered.
// Baselines: the same bytes as a bare request and answer over a Unix
// socket pair to an echo thread (one exchange per call, per event and
// sink). After the run the ratios of each to its baseline are printed.
// The server's memory: what it keeps (resident) after a heavy client, whose
// objects hold 120 MiB, leaves beside a light one; and a client coming and
// going alone, with how often the server gave its free memory back.
// Reading the heap's count, as the server does to judge a charge at most
// every HeapGauge::kLeastGapMs: on the heap as the runs before left it, and
// on one a crowd fragmented (400,000 blocks of 16 to 1,024 bytes, every
// other one freed), against the bare call; with how often the server reads
// it, and the share of its time that takes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/FreeMemory.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchLater.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/HeapGauge.h"
#include "platform/com/activation/Activation.h"
#include "platform/com/remoting/Connection.h"
#include "platform/com/remoting/LocalServer.h"
#include "platform/com/remoting/Wire.h"
#include "platform/msg/Msg.h"

using namespace ks::com;

namespace {

constexpr CLSID kBenchClsid = guid("5d1e8a37-2c94-4f0b-a6e3-91b07c4d2f58");
constexpr CLSID kHeavyClsid = guid("c3a91f58-0d6e-4b27-9f14-6e2b8d05a7c1");
constexpr IID kBenchEvents = guid("9a4c2e71-d035-4b8f-8e16-3f7b0a5c9d24");

class IBench : public IDispatch {
 public:
  static constexpr IID kIid = guid("e27b5d90-48c1-4a3f-b0d6-5c8e1f2a7b43");
  using Parent = IDispatch;
  virtual HRESULT Take(BSTR a, BSTR b, BSTR c, BSTR d, BSTR e, BSTR f, BSTR g, BSTR h, VARIANT* out) = 0;
  virtual HRESULT FireMany(LONG count, VARIANT* out) = 0;
};
inline constexpr DispMethod kBenchMethods[] = {
    dispMethod<&IBench::Take>(1, u"Take", Retval{}),
    dispMethod<&IBench::FireMany>(2, u"FireMany", Retval{}),
};
inline constexpr DispatchTable kBenchTable{kBenchMethods};

class EventObject final : public ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

ModuleLock gServerLock;

class BenchObject final : public ComObject<DispatchImpl<IBench, kBenchTable>, IConnectionPointContainer> {
 public:
  ~BenchObject() override { events_.clear(); }
  HRESULT Take(BSTR a, BSTR b, BSTR c, BSTR d, BSTR e, BSTR f, BSTR g, BSTR h, VARIANT* out) override {
    out->vt = VT_I4;
    out->lVal = static_cast<LONG>(SysStringLen(a) + SysStringLen(b) + SysStringLen(c) + SysStringLen(d) +
                                  SysStringLen(e) + SysStringLen(f) + SysStringLen(g) + SysStringLen(h));
    return S_OK;
  }
  HRESULT FireMany(LONG count, VARIANT* out) override {
    const std::vector<ComPtr<IDispatch>> sinks = events_.sinks();
    LONG left = count;
    std::size_t next = 0;
    HRESULT hr = S_OK;
    bool done = sinks.empty() || count <= 0;
    std::function<void()> step = [&] {
      if (next == sinks.size()) {
        next = 0;
        if (--left == 0) {
          done = true;
          return;
        }
      }
      invokeLater(sinks[next++].get(), 1, DISPATCH_METHOD, {Variant(event_.get())}, true, [&](DispatchAnswer& a) {
        if (FAILED(a.hr)) hr = a.hr;
        step();
      });
    };
    if (!done) step();
    ks::win::WaitServing([&] { return done; });
    out->vt = VT_I4;
    out->lVal = hr;
    return S_OK;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    ConnectionPoint* points[] = {&events_};
    return findConnectionPoint(points, iid, out);
  }

 private:
  ModuleLock::Hold hold_{gServerLock};
  ConnectionPoint events_{kBenchEvents, this};
  ComPtr<IDispatch> event_ = makeObject<IDispatch, EventObject>();
};

class Sink final : public ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    ++events;
    benchmark::DoNotOptimize(p);
    return S_OK;
  }
  long events = 0;
};

// An object that holds a quarter of a megabyte in pieces the allocator
// keeps in its heap, as a control's state and its page's texts are held.
class HeavyObject final : public PlainDispatch {
 public:
  HeavyObject() : pieces_(64, std::string(4000, 'h')) {}
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ModuleLock::Hold hold_{gServerLock};
  std::vector<std::string> pieces_;
};

// The server thread: publishes the classes and runs its loop until told to end.
struct Server {
  ks::win::Event ready{true, false};
  ks::win::HTHREAD thread;
  ks::win::DWORD id = 0;
  void start() {
    id = ks::win::StartThread(
        [this] {
          auto factory = makeObject<IClassFactory, ClassFactoryOf<BenchObject>>(gServerLock);
          auto heavy = makeObject<IClassFactory, ClassFactoryOf<HeavyObject>>(gServerLock);
          DWORD cookie = 0, heavyCookie = 0;
          if (CoRegisterClassObject(kBenchClsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie) !=
                  S_OK ||
              CoRegisterClassObject(kHeavyClsid, heavy.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &heavyCookie) != S_OK)
            std::fprintf(stderr, "bench_com: cannot publish the classes\n");
          ready.set();
          ks::win::MSG msg;
          while (ks::win::GetMessage(&msg, 0, 0, 0)) ks::win::DispatchMessage(&msg);
          CoRevokeClassObject(cookie);
          CoRevokeClassObject(heavyCookie);
        },
        &thread);
    ready.wait(ks::win::INFINITE);
  }
};

Server& server() {
  static Server* s = [] {
    auto* s = new Server;
    s->start();
    return s;
  }();
  return *s;
}

ComPtr<IDispatch> benchObject() {
  server();
  ComPtr<IClassFactory> factory;
  ComPtr<IDispatch> object;
  if (FAILED(remoting::getLocalServerClassObject(kBenchClsid, IClassFactory::kIid, factory.putVoid())) ||
      FAILED(factory->CreateInstance(nullptr, IDispatch::kIid, object.putVoid())))
    std::fprintf(stderr, "bench_com: cannot create the object\n");
  return object;
}

std::map<std::string, double> gNsPerItem;

void record(benchmark::State& state, double items) {
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

std::vector<Bstr> eightTexts() {
  std::vector<Bstr> t;
  for (int i = 0; i < 8; ++i) t.push_back(Bstr(std::u16string(32, static_cast<char16_t>(u'a' + i))));
  return t;
}

void BM_DispatchRoundTrip8Bstr(benchmark::State& state) {
  ComPtr<IDispatch> object = benchObject();
  const std::vector<Bstr> t = eightTexts();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Variant out;
    kBenchTable.call<&IBench::Take>(object.get(), t[0].get(), t[1].get(), t[2].get(), t[3].get(), t[4].get(),
                                    t[5].get(), t[6].get(), t[7].get(), static_cast<VARIANT*>(&out));
    benchmark::DoNotOptimize(out.lVal);
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  gNsPerItem["dispatch"] = ns / static_cast<double>(state.iterations());
  record(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DispatchRoundTrip8Bstr)->UseRealTime()->MinTime(1.0);

void BM_EventsToSinks(benchmark::State& state) {
  ComPtr<IDispatch> object = benchObject();
  ComPtr<IConnectionPointContainer> cpc;
  ComPtr<IConnectionPoint> cp;
  object->QueryInterface(IConnectionPointContainer::kIid, cpc.putVoid());
  cpc->FindConnectionPoint(kBenchEvents, cp.put());
  const int sinks = static_cast<int>(state.range(0));
  std::vector<ComPtr<IDispatch>> held;
  std::vector<DWORD> cookies;
  for (int i = 0; i < sinks; ++i) {
    held.push_back(makeObject<IDispatch, Sink>());
    DWORD c = 0;
    cp->Advise(held.back().get(), &c);
    cookies.push_back(c);
  }
  constexpr LONG kBatch = 100;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Variant out;
    kBenchTable.call<&IBench::FireMany>(object.get(), kBatch, static_cast<VARIANT*>(&out));
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double events = static_cast<double>(state.iterations()) * kBatch * sinks;
  gNsPerItem["events" + std::to_string(sinks)] = ns / events;
  for (DWORD c : cookies) cp->Unadvise(c);
  record(state, events);
}
BENCHMARK(BM_EventsToSinks)->Arg(1)->Arg(2)->UseRealTime()->MinTime(1.0);

// The process's resident memory, in MiB.
double residentMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A client with a connection of its own (its own thread): makes `count`
// objects of `clsid`, runs `whileHeld`, and lets them and its connection go.
void clientOnItsOwnThread(const CLSID& clsid, int count, const std::function<void()>& whileHeld = {}) {
  ks::win::HTHREAD thread;
  ks::win::StartThread(
      [&] {
        ComPtr<IClassFactory> factory;
        std::vector<ComPtr<IDispatch>> objects(static_cast<std::size_t>(count));
        if (FAILED(remoting::getLocalServerClassObject(clsid, IClassFactory::kIid, factory.putVoid()))) return;
        for (auto& o : objects) factory->CreateInstance(nullptr, IDispatch::kIid, o.putVoid());
        if (whileHeld) whileHeld();
      },
      &thread);
  ks::win::WaitForSingleObject(thread, ks::win::INFINITE);
}

// Whether `done` came true within `ms`: it is the server thread's doing,
// which wakes nothing here.
bool within(int ms, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Waits until the connections are back to `live` and the server had time
// to give memory back (it does so once that fall is served, if at all).
void settle(std::size_t live, std::uint64_t giveBacksBefore) {
  within(10000, [&] { return remoting::Connection::liveCount() <= live; });
  within(1000, [&] { return ks::win::FreeMemoryGiveBacks() > giveBacksBefore; });
}

// 480 objects of a quarter of a megabyte each (ComObjects allows a client
// 512): the server at its heaviest, and once their client left beside a
// light one that stays.
void BM_ServerMemoryAfterAHeavyClientLeavesBesideAnother(benchmark::State& state) {
  ComPtr<IDispatch> light = benchObject();
  const std::size_t live = remoting::Connection::liveCount();
  double before = 0, heaviest = 0, after = 0;
  std::uint64_t giveBacks = 0;
  for (auto _ : state) {
    before = residentMiB();
    const std::uint64_t giveBacksBefore = ks::win::FreeMemoryGiveBacks();
    clientOnItsOwnThread(kHeavyClsid, 480, [&] { heaviest = residentMiB(); });
    settle(live, giveBacksBefore);
    after = residentMiB();
    giveBacks += ks::win::FreeMemoryGiveBacks() - giveBacksBefore;
  }
  state.counters["MiB_before"] = before;
  state.counters["MiB_heaviest"] = heaviest;
  state.counters["MiB_after"] = after;
  state.counters["give_backs"] = static_cast<double>(giveBacks);
}
BENCHMARK(BM_ServerMemoryAfterAHeavyClientLeavesBesideAnother)->Iterations(1)->UseRealTime();

// One client after another, each alone with the server: a connection, one
// object, and its end. The server gives its memory back once per fall of
// what its clients hold, which churn is not.
void BM_OneClientAtATimeComesAndGoes(benchmark::State& state) {
  server();
  within(10000, [] { return remoting::Connection::liveCount() == 0; });
  const std::uint64_t giveBacksBefore = ks::win::FreeMemoryGiveBacks();
  for (auto _ : state) {
    clientOnItsOwnThread(kBenchClsid, 1);
    within(10000, [] { return remoting::Connection::liveCount() == 0; });
  }
  state.counters["give_backs_per_client"] =
      static_cast<double>(ks::win::FreeMemoryGiveBacks() - giveBacksBefore) / static_cast<double>(state.iterations());
  record(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OneClientAtATimeComesAndGoes)->UseRealTime()->MinTime(1.0);

// The bytes the remoting puts on the socket for one call or event, both ways.
std::pair<std::size_t, std::size_t> frameSizes(bool event) {
  using namespace remoting;
  WireMessage req, rep;
  req.kind = FrameKind::Request;
  req.callId = 1;
  req.verb = Verb::Invoke;
  req.target = 1;
  req.wantResult = !event;
  rep.kind = FrameKind::Reply;
  rep.callId = 1;
  rep.verb = Verb::Invoke;
  if (event) {
    WireValue v;
    v.vt = VT_DISPATCH;
    v.byRef = true;
    v.object = {ObjRef::Owner::Sender, 2, kCapDispatch};
    req.args.push_back(v);
  } else {
    for (int i = 0; i < 8; ++i) {
      WireValue v;
      v.vt = VT_BSTR;
      v.text = std::u16string(32, u'a');
      req.args.push_back(v);
    }
    rep.result.vt = VT_I4;
  }
  std::string a, b;
  encodeMessage(req, a);
  encodeMessage(rep, b);
  return {a.size(), b.size()};
}

bool readExactly(int fd, char* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, buf, n);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The baseline: a request of `reqSize` bytes and an answer of `repSize`
// over a Unix socket pair to a thread that answers each.
void bareExchange(benchmark::State& state, bool event, const std::string& name) {
  const auto [reqSize, repSize] = frameSizes(event);
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  ks::win::HTHREAD echo;
  ks::win::StartThread(
      [fd = fds[1], reqSize = reqSize, repSize = repSize] {
        std::string in(reqSize, '\0'), out(repSize, 'r');
        while (readExactly(fd, in.data(), reqSize))
          if (::write(fd, out.data(), repSize) != static_cast<ssize_t>(repSize)) break;
      },
      &echo);
  std::string req(reqSize, 'q'), rep(repSize, '\0');
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (::write(fds[0], req.data(), reqSize) != static_cast<ssize_t>(reqSize)) break;
    readExactly(fds[0], rep.data(), repSize);
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  gNsPerItem[name] = ns / static_cast<double>(state.iterations());
  ::shutdown(fds[0], SHUT_RDWR);
  ks::win::WaitForSingleObject(echo, ks::win::INFINITE);
  ::close(fds[0]);
  ::close(fds[1]);
  record(state, static_cast<double>(state.iterations()));
}

void BM_HeapRead(benchmark::State& state) {
  const bool fragmented = state.range(0) != 0;
  std::vector<void*> blocks;
  if (fragmented) {
    blocks.reserve(400000);
    for (std::size_t i = 0; i < 400000; ++i) blocks.push_back(std::malloc(16 + (i * 37) % 1009));
    for (std::size_t i = 0; i < blocks.size(); i += 2) std::free(std::exchange(blocks[i], nullptr));
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(ks::win::HeapBytesInUse());
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  gNsPerItem[fragmented ? "heap read, fragmented" : "heap read"] = ns / static_cast<double>(state.iterations());
  for (void* b : blocks) std::free(b);
  record(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HeapRead)->Arg(0)->Arg(1)->UseRealTime()->MinTime(0.5);

void BM_BareRequestAnswerOfACallsBytes(benchmark::State& state) { bareExchange(state, false, "bare call"); }
BENCHMARK(BM_BareRequestAnswerOfACallsBytes)->UseRealTime()->MinTime(1.0);

void BM_BareRequestAnswerOfAnEventsBytes(benchmark::State& state) { bareExchange(state, true, "bare event"); }
BENCHMARK(BM_BareRequestAnswerOfAnEventsBytes)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // As the servers do: the heap a give-back walks is the one arena's.
  ks::win::ServeFromOneHeapArena();
  char dir[] = "/tmp/bench-com-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  ::setenv("XDG_RUNTIME_DIR", dir, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const char* what, const char* base) {
    if (!gNsPerItem.count(what) || !gNsPerItem.count(base)) return;
    std::printf("ratio %-8s / %-10s: %.0f ns / %.0f ns = %.2f\n", what, base, gNsPerItem[what], gNsPerItem[base],
                gNsPerItem[what] / gNsPerItem[base]);
  };
  ratio("dispatch", "bare call");
  ratio("events1", "bare event");
  ratio("events2", "bare event");
  ratio("heap read", "bare call");
  ratio("heap read, fragmented", "bare call");
  for (const char* read : {"heap read", "heap read, fragmented"})
    if (gNsPerItem.count(read)) {
      const double gapNs = std::max(static_cast<double>(HeapGauge::kLeastGapMs) * 1e6,
                                    gNsPerItem[read] * static_cast<double>(HeapGauge::kTimeShare));
      std::printf("%s, at most every %.0f ms: %.4f %% of the server's time\n", read, gapNs / 1e6,
                  gNsPerItem[read] / gapNs * 100);
    }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
