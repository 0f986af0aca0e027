// What one client's pages cost the tavrel server (the release build, a
// server process of its own started by COM as for any client), as a page
// in another process fills what the control lets it open:
//  - Tavrels of one connection, each with 64 controls on a recorder that
//    accepts and never speaks and 64 query queues with 64 queries waiting,
//    each query's cookie 4,096 characters: the server's resident memory at
//    the end and its peak, and the calls answered S_OK and E_OUTOFMEMORY;
//  - two live players of the largest size the window layer makes, and two
//    of a 4K screen's;
//  - a descriptor limit of 256 that one page's recorder sockets would fill
//    (two Tavrels of 128 controls each): how long a new client then waits
//    for its first answer (60 s means it was not served).
// The silent recorder is a process of its own: the sockets it takes count
// against no limit of the server's or this program's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Dastrel/interfaces/TavrelProxy.h"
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
    const std::string reg = std::string(KS_TAVREL_PROGRAM) + " -RegServer >/dev/null 2>&1";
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
  }
  answers.report(state);
}
BENCHMARK(BM_OneConnectionFillsItsTavrels)->Arg(8)->Arg(40)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Two players of width x height: the largest the window layer makes, and a
// size of today's largest screens.
void BM_TwoPlayers(benchmark::State& state) {
  const LONG width = static_cast<LONG>(state.range(0)), height = static_cast<LONG>(state.range(1));
  SilentRecorder recorder;
  Server server;
  if (!server.registered() || recorder.port() == 0) return state.SkipWithError("no server or recorder");
  Answers answers;
  for (auto _ : state) {
    ComPtr<ITavrel> tavrel = newTavrel();
    if (!tavrel) return state.SkipWithError("no Tavrel");
    const Text control("C"), host("127.0.0.1"), user("user"), password("password"), none(""), channel("1");
    answers.count(tavrel->OpenControl(control, host, recorder.port(), user, password, none, none, none));
    for (const char* player : {"P1", "P2"})
      answers.count(tavrel->OpenLivePlayer(control, Text(player), channel, 0, 0, width, height, none));
    // The pictures are made on the players' own threads.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    reportMemory(state, server);
  }
  answers.report(state);
}
BENCHMARK(BM_TwoPlayers)->Args({16384, 16384})->Args({3840, 2160})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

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

}  // namespace

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
