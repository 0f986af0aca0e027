// What one client's pages cost the tavrel server (the release build, a
// server process of its own started by COM as for any client), as a page
// in another process fills what the control lets it open:
//  - Tavrels of one connection, each with 64 controls on a recorder that
//    accepts and never speaks and 64 query queues with 64 queries waiting,
//    each query's cookie 4,096 characters: the server's resident memory at
//    the end and its peak, and the calls answered S_OK and E_OUTOFMEMORY;
//  - two live players of the largest size the window layer makes (refused
//    past PageSidePixels), of the largest a page may ask for, and of a 4K
//    screen's;
//  - a flood of OpenControl calls with 4,096-character hosts for 10 s, and
//    200 clients that come and go;
//  after each, the server's resident memory once the page went (another
//  client's Tavrel keeps the server from idling out meanwhile);
//  - a descriptor limit of 256 that one page's recorder sockets would fill
//    (two Tavrels of 128 controls each): how long a new client then waits
//    for its first answer (60 s means it was not served);
//  - one process of 64 connections, each filling Tavrels as above until the
//    server refuses it: how long a client of another process then takes to
//    make a Tavrel, open a control and be answered, trying again until it
//    is (60 s: never), against the same client before that process came;
//  - a page that pipelines 16 Tavrels' worth of such calls (256 at a time
//    under way, without waiting for their answers) past its account: the
//    calls answered S_OK and E_OUTOFMEMORY, whether it was dropped, and its
//    seconds a call against the same calls made one at a time.
//  - 128 players of 64 x 48 on a recorder whose stream is 3840 x 2160, from
//    one connection: the server's peak, the players refused and those
//    closed (the server's WARN lines);
//  - players whose recorder sends a body that never ends, each read up to
//    BinaryBytes: the server's peak against what the log's WARN says the
//    client's account held;
//  - a simple console on a 704 x 576 channel: what the server's resident
//    memory grew by against what it is charged.
// The silent recorder is a process of its own: the sockets it takes count
// against no limit of the server's or this program's. ZUR_BENCH_TAVREL names
// another build's server to measure with the same client.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Dastrel/interfaces/TavrelProxy.h"
#include "platform/com/DispatchLater.h"
#include "platform/com/activation/Activation.h"
#include "platform/com/remoting/Connection.h"
#include "platform/msg/Msg.h"

using namespace ks;
using namespace ks::com;

namespace {

using Clock = std::chrono::steady_clock;

// A recorder that accepts every connection and never says a word: a
// control's login waits for ever, and its queries with it.
class SilentRecorder {
 public:
  SilentRecorder() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      ::close(listener);
      return;
    }
    port_ = ntohs(a.sin_port);
    pid_ = ::fork();
    if (pid_ == 0) {
      rlimit most{};
      ::getrlimit(RLIMIT_NOFILE, &most);
      most.rlim_cur = most.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &most);
      for (;;) {
        if (::accept(listener, nullptr, nullptr) < 0) ::usleep(10000);
      }
    }
    ::close(listener);
  }
  ~SilentRecorder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

std::string environmentOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "VmRSS" or "VmHWM" of `pid` in MiB; 0 when it is gone.
double statusMiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return 0;
}

// The demo recorder on a port of its own, with `options` beside its
// account; killed with the object.
class DemoRecorder {
 public:
  explicit DemoRecorder(std::vector<std::string> options) {
    char folder[] = "/tmp/ks-page-cost-recorder-XXXXXX";
    dir_ = ::mkdtemp(folder);
    std::vector<std::string> argv = {KS_RECORDER_PROGRAM, "--port", "0", "--port-file", dir_ + "/port",
                                     "--user", "user", "--event-interval", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    ::setenv("ZUR_RECORDER_PASSWORD", "password", 1);
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string log = dir_ + "/recorder.log";
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    // It encodes its clips first.
    const auto end = Clock::now() + std::chrono::seconds(300);
    while (port_ <= 0 && Clock::now() < end) {
      std::ifstream in(dir_ + "/port");
      in >> port_;
      if (port_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~DemoRecorder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  int port() const { return port_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A tavrel server of this program's own: its registry, runtime and data
// folders, registered afresh, started by the first client and killed at
// the end. Settings are the defaults.
class Server {
 public:
  Server() {
    char folder[] = "/tmp/ks-page-cost-XXXXXX";
    dir_ = ::mkdtemp(folder);
    ::mkdir((dir_ + "/run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    ::setenv("ZUR_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    ::setenv("APPDATA", (dir_ + "/data").c_str(), 1);
    ::setenv("ZUR_CONTROL_SNAPSHOT", (dir_ + "/control.png").c_str(), 1);
    ::setenv("ZUR_CONTROL_SNAPSHOT_MS", "3600000", 1);
    // ZUR_BENCH_TAVREL: another build's server (the build before, say).
    const char* chosen = std::getenv("ZUR_BENCH_TAVREL");
    const std::string reg = std::string(chosen && *chosen ? chosen : KS_TAVREL_PROGRAM) + " -RegServer >/dev/null 2>&1";
    registered_ = std::system(reg.c_str()) == 0;
  }
  ~Server() {
    for (int pid : pids()) ::kill(pid, SIGKILL);
    // The next server is another: this one's connection must end first.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (remoting::Connection::findClient(kTavrelClsid) && Clock::now() < end) {
      win::MSG msg;
      while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool registered() const { return registered_; }
  // Lines of the server's log that hold `text`.
  std::vector<std::string> logLines(const std::string& text) const {
    std::vector<std::string> found;
    std::ifstream in(dir_ + "/data/Vantorel/i0.fvk.log");
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
  // The server COM started for this program, or 0.
  int pid() const {
    const std::vector<int> all = pids();
    return all.empty() ? 0 : all.front();
  }

 private:
  std::vector<int> pids() const {
    std::vector<int> found;
    const std::string mark = "APPDATA=" + dir_ + "/data";
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (!std::getline(comm, name) || name != "tavrel") continue;
      if (environmentOf(pid).find(mark) != std::string::npos) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
  }

  std::string dir_;
  bool registered_ = false;
};

// A BSTR for one call.
struct Text : Bstr {
  explicit Text(const std::string& s) : Bstr(Bstr::fromUtf8(s)) {}
  operator BSTR() const { return get(); }
};

ComPtr<ITavrel> newTavrel() {
  ComPtr<IDispatch> d;
  if (FAILED(CoCreateInstance(kTavrelClsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::kIid, d.putVoid()))) return {};
  return ComPtr<ITavrel>(new TavrelProxy(d.get()));
}

struct Answers {
  long ok = 0, outOfMemory = 0, other = 0;
  void count(HRESULT hr) {
    if (SUCCEEDED(hr))
      ++ok;
    else if (hr == E_OUTOFMEMORY)
      ++outOfMemory;
    else
      ++other;
  }
  void report(benchmark::State& state) const {
    state.counters["calls_ok"] = static_cast<double>(ok);
    state.counters["calls_E_OUTOFMEMORY"] = static_cast<double>(outOfMemory);
    state.counters["calls_failed_otherwise"] = static_cast<double>(other);
  }
};

// The server's resident memory now and its peak.
void reportMemory(benchmark::State& state, const Server& server) {
  state.counters["server_MiB"] = statusMiB(server.pid(), "VmRSS");
  state.counters["server_peak_MiB"] = statusMiB(server.pid(), "VmHWM");
}

// The server's resident memory once the page went and what it let go of
// was read (a quarter second after the last of it) and given back.
void reportMemoryAfterThePageWent(benchmark::State& state, const Server& server) {
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < end) {
    win::MSG msg;
    while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  state.counters["server_MiB_after_it_went"] = statusMiB(server.pid(), "VmRSS");
}

// One Tavrel filled: 64 controls on the recorder, and 64 query queues on
// them with 64 queries each.
void fill(ITavrel& tavrel, int port, Answers& answers) {
  const Text host("127.0.0.1"), user("user"), password("password"), none(""), function("onEvent"),
      events(":conn:"), cookie(std::string(4096, 'c')), channel("1");
  for (int c = 0; c < 64; ++c) {
    const Text control("C" + std::to_string(c));
    answers.count(tavrel.OpenControl(control, host, port, user, password, none, function, events));
  }
  for (int q = 0; q < 64; ++q) {
    const Text control("C" + std::to_string(q)), query("Q" + std::to_string(q));
    answers.count(tavrel.OpenQueryQueue(control, query, function, none));
    for (int i = 0; i < 64; ++i) answers.count(tavrel.QueryEvent(query, cookie, channel, 0, 1e15));
  }
}

void BM_OneConnectionFillsItsTavrels(benchmark::State& state) {
  const int tavrels = static_cast<int>(state.range(0));
  SilentRecorder recorder;
  Server server;
  if (!server.registered() || recorder.port() == 0) return state.SkipWithError("no server or recorder");
  Answers answers;
  for (auto _ : state) {
    ComPtr<ITavrel> bystander = newTavrel();
    std::vector<ComPtr<ITavrel>> held;
    for (int t = 0; t < tavrels; ++t) {
      ComPtr<ITavrel> tavrel = newTavrel();
      if (!tavrel) {
        answers.count(E_OUTOFMEMORY);
        continue;
      }
      fill(*tavrel.get(), recorder.port(), answers);
      held.push_back(std::move(tavrel));
    }
    reportMemory(state, server);
    held.clear();
    reportMemoryAfterThePageWent(state, server);
  }
  answers.report(state);
}
BENCHMARK(BM_OneConnectionFillsItsTavrels)->Arg(8)->Arg(40)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Two players of width x height: the largest the window layer makes, the
// largest a page may ask for, and a size of today's largest screens.
void BM_TwoPlayers(benchmark::State& state) {
  const LONG width = static_cast<LONG>(state.range(0)), height = static_cast<LONG>(state.range(1));
  SilentRecorder recorder;
  Server server;
  if (!server.registered() || recorder.port() == 0) return state.SkipWithError("no server or recorder");
  Answers answers;
  for (auto _ : state) {
    ComPtr<ITavrel> bystander = newTavrel();
    ComPtr<ITavrel> tavrel = newTavrel();
    if (!tavrel) return state.SkipWithError("no Tavrel");
    const Text control("C"), host("127.0.0.1"), user("user"), password("password"), none(""), channel("1");
    answers.count(tavrel->OpenControl(control, host, recorder.port(), user, password, none, none, none));
    for (const char* player : {"P1", "P2"})
      answers.count(tavrel->OpenLivePlayer(control, Text(player), channel, 0, 0, width, height, none));
    // The pictures are made on the players' own threads.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    reportMemory(state, server);
    tavrel = {};
    reportMemoryAfterThePageWent(state, server);
  }
  answers.report(state);
}
BENCHMARK(BM_TwoPlayers)
    ->Args({16384, 16384})
    ->Args({4096, 4096})
    ->Args({3840, 2160})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Lets the server's loop run for `seconds` while this program serves its
// own messages.
void serveFor(double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    win::MSG msg;
    while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// 128 players of 64 x 48 from one connection, on two Tavrels (a Tavrel
// holds 128 names), all on a recorder whose stream is 3840 x 2160: the
// window a page asks for does not size what the decoder keeps.
void BM_SmallPlayersOnALargeStream(benchmark::State& state) {
  DemoRecorder recorder({"--size", "3840x2160", "--fps", "5", "--channels", "1", "--max-connections", "200"});
  Server server;
  if (!server.registered() || recorder.port() <= 0) return state.SkipWithError("no server or recorder");
  Answers answers;
  for (auto _ : state) {
    ComPtr<ITavrel> bystander = newTavrel();
    std::vector<ComPtr<ITavrel>> held;
    const Text host("127.0.0.1"), user("user"), password("password"), none(""), channel("1"),
        function("onEvent"), events(":conn:");
    for (int t = 0; t < 2; ++t) {
      ComPtr<ITavrel> tavrel = newTavrel();
      if (!tavrel) return state.SkipWithError("no Tavrel");
      answers.count(tavrel->OpenControl(Text("C"), host, recorder.port(), user, password, none, function, events));
      for (int p = 0; p < 64; ++p)
        answers.count(tavrel->OpenLivePlayer(Text("C"), Text("P" + std::to_string(p)), channel, 0, 0, 64, 48, none));
      held.push_back(std::move(tavrel));
    }
    // Every player's stream starts and its pictures come.
    serveFor(15);
    reportMemory(state, server);
    const std::vector<std::string> closed = server.logLines("closed: its stream's pictures");
    // At least: the log thins lines alike.
    state.counters["players_closed_said"] = static_cast<double>(closed.size());
    if (!closed.empty()) state.SetLabel(closed.front().substr(closed.front().find("closed: ")));
    held.clear();
    reportMemoryAfterThePageWent(state, server);
  }
  answers.report(state);
}
BENCHMARK(BM_SmallPlayersOnALargeStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Players whose recorder sends a sample whose body never ends: each
// connection reads up to BinaryBytes (32 MiB), is closed and connects
// again, as many at once as the client's account lets.
void BM_RecordsThatNeverEnd(benchmark::State& state) {
  DemoRecorder recorder({"--size", "176x144", "--fps", "5", "--channels", "1", "--hostile", "huge-body@0.5"});
  Server server;
  if (!server.registered() || recorder.port() <= 0) return state.SkipWithError("no server or recorder");
  Answers answers;
  for (auto _ : state) {
    ComPtr<ITavrel> bystander = newTavrel();
    ComPtr<ITavrel> tavrel = newTavrel();
    if (!tavrel) return state.SkipWithError("no Tavrel");
    const Text host("127.0.0.1"), user("user"), password("password"), none(""), channel("1");
    answers.count(tavrel->OpenControl(Text("C"), host, recorder.port(), user, password, none, none, none));
    for (int p = 0; p < 16; ++p)
      answers.count(tavrel->OpenLivePlayer(Text("C"), Text("P" + std::to_string(p)), channel, 0, 0, 64, 48, none));
    serveFor(20);
    reportMemory(state, server);
    // The largest the account was said to hold when a record was refused.
    double most = 0;
    for (const std::string& line : server.logLines("(ComAccountBytes)")) {
      const auto at = line.find("calls hold ");
      if (at != std::string::npos) most = std::max(most, std::atof(line.c_str() + at + 11));
    }
    state.counters["account_held_MiB_at_refusal"] = most;
    tavrel = {};
    reportMemoryAfterThePageWent(state, server);
  }
  answers.report(state);
}
BENCHMARK(BM_RecordsThatNeverEnd)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A simple console on a 704 x 576 channel: the server's resident memory
// before and after, beside a Tavrel alone.
void BM_ASimpleConsole(benchmark::State& state) {
  DemoRecorder recorder({"--size", "704x576", "--fps", "25", "--channels", "1"});
  Server server;
  if (!server.registered() || recorder.port() <= 0) return state.SkipWithError("no server or recorder");
  Answers answers;
  for (auto _ : state) {
    ComPtr<ITavrel> bystander = newTavrel();
    serveFor(2);
    const double before = statusMiB(server.pid(), "VmRSS");
    ComPtr<ITavrel> tavrel = newTavrel();
    if (!tavrel) return state.SkipWithError("no Tavrel");
    serveFor(2);
    const double tavrelAlone = statusMiB(server.pid(), "VmRSS");
    answers.count(tavrel->OpenSimpleConsole(Text("127.0.0.1"), recorder.port(), Text("user"), Text("password"),
                                            Text("1"), Text("")));
    serveFor(10);
    state.counters["tavrel_MiB"] = tavrelAlone - before;
    state.counters["console_MiB"] = statusMiB(server.pid(), "VmRSS") - tavrelAlone;
    tavrel = {};
    reportMemoryAfterThePageWent(state, server);
  }
  answers.report(state);
}
BENCHMARK(BM_ASimpleConsole)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One page opens controls as fast as the server answers for 10 s, each
// host 4,096 characters, under 128 names in turn (each call retires the
// control it replaces), then goes.
void BM_AnOpenControlFloodLeaves(benchmark::State& state) {
  Server server;
  if (!server.registered()) return state.SkipWithError("no server");
  Answers answers;
  for (auto _ : state) {
    ComPtr<ITavrel> bystander = newTavrel();
    ComPtr<ITavrel> tavrel = newTavrel();
    if (!tavrel) return state.SkipWithError("no Tavrel");
    state.counters["server_MiB_before"] = statusMiB(server.pid(), "VmRSS");
    const Text host(std::string(4096, 'h')), user("user"), password("password"), none(""), function("onEvent");
    const auto end = Clock::now() + std::chrono::seconds(10);
    for (long call = 0; Clock::now() < end; ++call)
      answers.count(tavrel->OpenControl(Text("C" + std::to_string(call % 128)), host, 554, user, password, none,
                                        function, none));
    reportMemory(state, server);
    tavrel = {};
    reportMemoryAfterThePageWent(state, server);
  }
  answers.report(state);
}
BENCHMARK(BM_AnOpenControlFloodLeaves)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// 200 clients, each on a thread (and so a connection) of its own, make a
// Tavrel with a control and let it go, again and again for 10 s.
void BM_TwoHundredClientsComeAndGo(benchmark::State& state) {
  SilentRecorder recorder;
  Server server;
  if (!server.registered() || recorder.port() == 0) return state.SkipWithError("no server or recorder");
  std::atomic<long> rounds{0};
  for (auto _ : state) {
    ComPtr<ITavrel> bystander = newTavrel();
    state.counters["server_MiB_before"] = statusMiB(server.pid(), "VmRSS");
    const auto end = Clock::now() + std::chrono::seconds(10);
    std::vector<std::thread> clients;
    for (int c = 0; c < 200; ++c)
      clients.emplace_back([&] {
        CoInitialize(nullptr);
        const Text control("C"), host("127.0.0.1"), user("user"), password("password"), none(""),
            function("onEvent");
        while (Clock::now() < end) {
          ComPtr<ITavrel> tavrel = newTavrel();
          if (tavrel) tavrel->OpenControl(control, host, recorder.port(), user, password, none, function, none);
          ++rounds;
        }
        CoUninitialize();
      });
    for (std::thread& t : clients) t.join();
    reportMemory(state, server);
    reportMemoryAfterThePageWent(state, server);
  }
  state.counters["client_rounds"] = static_cast<double>(rounds);
}
BENCHMARK(BM_TwoHundredClientsComeAndGo)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Seconds until a client on a thread (and so a connection) of its own gets
// its first answer: a Tavrel made and a time formatted; 60 when none came.
double secondsToServeANewClient() {
  std::atomic<bool> served{false};
  const auto start = Clock::now();
  std::thread client([&] {
    CoInitialize(nullptr);
    ComPtr<ITavrel> tavrel = newTavrel();
    Variant text;
    if (tavrel && SUCCEEDED(tavrel->FormatScalarTime(0, &text))) served = true;
  });
  const auto end = start + std::chrono::seconds(60);
  while (!served && Clock::now() < end) {
    win::MSG msg;
    while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!served) {
    client.detach();
    return 60;
  }
  client.join();
  return seconds;
}

void BM_ANewClientAtADescriptorLimitAPagesRecorderSocketsWouldFill(benchmark::State& state) {
  SilentRecorder recorder;
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlimit limit = before;
  limit.rlim_cur = 256;
  // The server COM starts inherits it.
  ::setrlimit(RLIMIT_NOFILE, &limit);
  Server server;
  if (!server.registered() || recorder.port() == 0) return state.SkipWithError("no server or recorder");
  Answers answers;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<ComPtr<ITavrel>> held;
    const Text host("127.0.0.1"), user("user"), password("password"), none(""), function("onEvent");
    for (int t = 0; t < 2; ++t) {
      ComPtr<ITavrel> tavrel = newTavrel();
      if (!tavrel) break;
      for (int c = 0; c < 128; ++c)
        answers.count(tavrel->OpenControl(Text("C" + std::to_string(c)), host, recorder.port(), user, password,
                                          none, function, none));
      held.push_back(std::move(tavrel));
    }
    // The controls connect from the server's loop, after their calls.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    seconds = secondsToServeANewClient();
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
  state.counters["new_client_s"] = seconds;
  answers.report(state);
}
BENCHMARK(BM_ANewClientAtADescriptorLimitAPagesRecorderSocketsWouldFill)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Serves this thread's loop (the answers of calls that do not wait) until
// `done` or `seconds` passed.
bool serveUntil(const std::function<bool()>& done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    win::MSG msg;
    while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Seconds until a client on a thread (and so a connection) of its own has
// made a Tavrel, opened a control on `port` and been answered a time,
// trying again every tenth of a second as a user would; 60 when it never
// was.
double secondsToServeANewClientItsControl(int port) {
  std::atomic<bool> served{false}, stop{false};
  const auto start = Clock::now();
  std::thread client([&] {
    CoInitialize(nullptr);
    const Text control("N"), host("127.0.0.1"), user("user"), password("password"), none("");
    while (!served && !stop) {
      ComPtr<ITavrel> tavrel = newTavrel();
      Variant text;
      if (tavrel && SUCCEEDED(tavrel->OpenControl(control, host, port, user, password, none, none, none)) &&
          SUCCEEDED(tavrel->FormatScalarTime(0, &text))) {
        served = true;
        break;
      }
      tavrel = {};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    CoUninitialize();
  });
  serveUntil([&] { return served.load(); }, 60);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  client.join();
  return served ? seconds : 60;
}

// This program again, as a process of its own holding what it may of the
// server: `connections` threads, each on a connection of its own, fill
// Tavrels until one of their calls is refused; it says "held" on its
// standard output once all of them were, and stays until killed.
int holdWhatAProcessMay(int connections, int port) {
  CoInitialize(nullptr);
  std::mutex mutex;
  Answers answers;
  std::atomic<int> done{0};
  for (int c = 0; c < connections; ++c)
    std::thread([&] {
      CoInitialize(nullptr);
      std::vector<ComPtr<ITavrel>> held;
      for (;;) {
        ComPtr<ITavrel> tavrel = newTavrel();
        if (!tavrel) break;
        Answers mine;
        fill(*tavrel.get(), port, mine);
        held.push_back(std::move(tavrel));
        std::lock_guard lock(mutex);
        answers.ok += mine.ok;
        answers.outOfMemory += mine.outOfMemory;
        answers.other += mine.other;
        if (mine.outOfMemory + mine.other > 0) break;
      }
      ++done;
      // The Tavrels stay, and their connection is served, until the
      // process goes.
      serveUntil([] { return false; }, 1e9);
    }).detach();
  while (done < connections) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard lock(mutex);
    std::printf("held %ld %ld %ld\n", answers.ok, answers.outOfMemory, answers.other);
  }
  std::fflush(stdout);
  for (;;) ::pause();
}

// The hog above, started; killed with the object.
class Hog {
 public:
  Hog(int connections, int port) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const std::string n = std::to_string(connections), p = std::to_string(port);
      ::execl("/proc/self/exe", "bench_page_cost", "--hold-what-a-process-may", n.c_str(), p.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Hog() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // Its line once it holds what it may, waiting up to `seconds`; empty when
  // none came.
  std::string held(int seconds) {
    std::string line;
    pollfd p{out_, POLLIN, 0};
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (out_ >= 0 && Clock::now() < end && line.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

void BM_ANewClientBesideAProcessOf64ConnectionsHoldingWhatItMay(benchmark::State& state) {
  SilentRecorder recorder;
  Server server;
  if (!server.registered() || recorder.port() == 0) return state.SkipWithError("no server or recorder");
  for (auto _ : state) {
    // The baseline: the same client, the server serving nobody else.
    const double alone = secondsToServeANewClientItsControl(recorder.port());
    Hog hog(static_cast<int>(state.range(0)), recorder.port());
    const std::string held = hog.held(600);
    if (held.rfind("held", 0) != 0) return state.SkipWithError("the process never held what it may");
    long ok = 0, outOfMemory = 0, other = 0;
    std::sscanf(held.c_str(), "held %ld %ld %ld", &ok, &outOfMemory, &other);
    state.counters["hog_calls_ok"] = static_cast<double>(ok);
    state.counters["hog_calls_E_OUTOFMEMORY"] = static_cast<double>(outOfMemory);
    reportMemory(state, server);
    const double beside = secondsToServeANewClientItsControl(recorder.port());
    state.counters["new_client_alone_s"] = alone;
    state.counters["new_client_s"] = beside;
    state.counters["new_client_ratio"] = beside / alone;
  }
}
BENCHMARK(BM_ANewClientBesideAProcessOf64ConnectionsHoldingWhatItMay)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The page's calls for `tavrels` Tavrels filled as `fill` does, each made
// without waiting for the one before, 256 under way at most; the answers
// counted. Whether the page's connection still answers after.
struct Pipelined {
  Answers answers;
  double seconds = 0;
  long calls = 0;
  bool dropped = false;
};
Pipelined pipelineAPage(int tavrels, int port) {
  Pipelined out;
  const auto start = Clock::now();
  std::vector<ComPtr<IDispatch>> made;
  for (int t = 0; t < tavrels; ++t) {
    ComPtr<IDispatch> d;
    if (FAILED(CoCreateInstance(kTavrelClsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::kIid, d.putVoid()))) {
      out.answers.count(E_OUTOFMEMORY);
      continue;
    }
    made.push_back(std::move(d));
  }
  if (made.empty()) return out;
  DISPID ids[3] = {};
  const char16_t* names[3] = {u"OpenControl", u"OpenQueryQueue", u"QueryEvent"};
  for (int i = 0; i < 3; ++i) {
    std::u16string name = names[i];
    LPOLESTR one[] = {name.data()};
    made.front()->GetIDsOfNames(IID_NULL, one, 1, LOCALE_USER_DEFAULT, &ids[i]);
  }
  // Answers that come after this gives up waiting find what they count.
  struct UnderWay {
    long calls = 0;
    Answers answers;
  };
  const auto underWay = std::make_shared<UnderWay>();
  const auto call = [&](IDispatch* tavrel, DISPID id, std::vector<Variant> args) {
    serveUntil([&] { return underWay->calls < 256; }, 120);
    ++underWay->calls;
    ++out.calls;
    invokeLater(tavrel, id, DISPATCH_METHOD, std::move(args), false, [underWay](DispatchAnswer& answer) {
      --underWay->calls;
      // A refusal is an exception whose words say why.
      underWay->answers.count(answer.hr == DISP_E_EXCEPTION ? E_OUTOFMEMORY : answer.hr);
    });
  };
  const auto text = [](const std::string& s) { return Variant::fromUtf8(s); };
  const std::string cookie(4096, 'c');
  for (const ComPtr<IDispatch>& tavrel : made) {
    for (int c = 0; c < 64; ++c)
      call(tavrel.get(), ids[0],
           {text("C" + std::to_string(c)), text("127.0.0.1"), Variant(static_cast<LONG>(port)), text("user"),
            text("password"), text(""), text("onEvent"), text(":conn:")});
    for (int q = 0; q < 64; ++q) {
      call(tavrel.get(), ids[1], {text("C" + std::to_string(q)), text("Q" + std::to_string(q)), text("onEvent"),
                                  text("")});
      for (int i = 0; i < 64; ++i)
        call(tavrel.get(), ids[2], {text("Q" + std::to_string(q)), text(cookie), text("1"), Variant(0.0),
                                    Variant(1e15)});
    }
  }
  serveUntil([&] { return underWay->calls == 0; }, 300);
  const Answers& answered = underWay->answers;
  out.answers.ok += answered.ok;
  out.answers.outOfMemory += answered.outOfMemory;
  out.answers.other += answered.other;
  Variant time;
  out.dropped = FAILED(ComPtr<ITavrel>(new TavrelProxy(made.front().get()))->FormatScalarTime(0, &time));
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

void BM_APagePipeliningPastItsAccount(benchmark::State& state) {
  SilentRecorder recorder;
  Server server;
  if (!server.registered() || recorder.port() == 0) return state.SkipWithError("no server or recorder");
  for (auto _ : state) {
    // The baseline: one Tavrel's calls, within the account.
    const Pipelined within = pipelineAPage(1, recorder.port());
    const Pipelined past = pipelineAPage(static_cast<int>(state.range(0)), recorder.port());
    reportMemory(state, server);
    past.answers.report(state);
    state.counters["dropped"] = past.dropped ? 1 : 0;
    state.counters["within_dropped"] = within.dropped ? 1 : 0;
    const double perCall = past.seconds / std::max<long>(past.calls, 1),
                 perCallWithin = within.seconds / std::max<long>(within.calls, 1);
    state.counters["us_a_call"] = perCall * 1e6;
    state.counters["us_a_call_within_account"] = perCallWithin * 1e6;
    state.counters["call_ratio"] = perCall / perCallWithin;
  }
}
BENCHMARK(BM_APagePipeliningPastItsAccount)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--hold-what-a-process-may")
    return holdWhatAProcessMay(std::atoi(argv[2]), std::atoi(argv[3]));
  CoInitialize(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
