// What the control's server (tavrel, started by COM as for any client)
// spends serving one client, in its own processor time read from /proc:
//  - 20,000 DriverControl calls of four texts, each text checked against
//    its setting at the server's boundary, beside the baseline of 20,000
//    ParseScalarTime calls of numbers alone;
//  - 20,000 QueryEvent calls the server refuses (no such query queue),
//    each said to the page in words;
//  - another client's calls while a process connects to the server's
//    socket and closes again in a tight loop (ZUR_BENCH_LOOP_SECONDS, 20 s
//    by default): its slowest answer, the server's processor time and the
//    most descriptors it held, beside the same client's answers before the
//    loop began.
// ZUR_BENCH_TAVREL names the server program (default: the one this build
// made), so an older build's server can be measured by the same client.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Dastrel/interfaces/ITavrel.h"
#include "platform/com/Bstr.h"
#include "platform/com/activation/Activation.h"
#include "platform/com/remoting/SocketDirectory.h"
#include "platform/process/Process.h"

using namespace ks;
using namespace ks::com;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 20000;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The server this benchmark's COM started: a tavrel with its registry.
int serverPid() {
  const std::string mine = std::string("ZUR_REGISTRY_DIR=") + std::getenv("ZUR_REGISTRY_DIR") + '\0';
  DIR* proc = ::opendir("/proc");
  int found = 0;
  while (proc && !found) {
    dirent* e = ::readdir(proc);
    if (!e) break;
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    if (fileText(base + "/comm") == "tavrel\n" && fileText(base + "/environ").find(mine) != std::string::npos)
      found = pid;
  }
  if (proc) ::closedir(proc);
  return found;
}

// The processor time, user and system, the process `pid` has spent.
double cpuSeconds(int pid) {
  const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t descriptors(int pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

struct Server {
  std::string dir;
  ComPtr<IDispatch> control;
  int pid = 0;
};

Server* gServer = nullptr;

Server& server() {
  static Server* s = gServer = [] {
    auto* s = new Server;
    char dir[] = "/tmp/bench-serving-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    s->dir = dir;
    for (const char* sub : {"/run", "/registry", "/data"}) std::filesystem::create_directories(s->dir + sub);
    ::chmod((s->dir + "/run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (s->dir + "/run").c_str(), 1);
    ::setenv("ZUR_REGISTRY_DIR", (s->dir + "/registry").c_str(), 1);
    ::setenv("APPDATA", (s->dir + "/data").c_str(), 1);
    ::setenv("ZUR_CONTROL_SNAPSHOT", (s->dir + "/control.png").c_str(), 1);
    std::string program;
    if (const char* chosen = std::getenv("ZUR_BENCH_TAVREL"); chosen && *chosen)
      program = chosen;
    else
      program = std::filesystem::path(win::GetModuleFileName()).parent_path().parent_path() / "tools" / "tavrel";
    const std::string registering = program + " -RegServer";
    if (std::system(registering.c_str()) != 0) std::fprintf(stderr, "bench_serving: %s failed\n", registering.c_str());
    CoInitialize(nullptr);
    if (FAILED(CoCreateInstance(kTavrelClsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::kIid,
                                s->control.putVoid())))
      std::fprintf(stderr, "bench_serving: cannot create the control of %s\n", program.c_str());
    s->pid = serverPid();
    return s;
  }();
  return *s;
}

// Runs `calls` (one call each) and says the server's processor time spent,
// in all and per call.
template <typename Call>
void serverCpuOf(benchmark::State& state, Call call) {
  Server& s = server();
  double cpu = 0;
  for (auto _ : state) {
    const double before = cpuSeconds(s.pid);
    for (int i = 0; i < kCalls; ++i) call(s.control.get());
    cpu = cpuSeconds(s.pid) - before;
  }
  state.counters["server_cpu_s"] = cpu;
  state.counters["server_us_per_call"] = cpu * 1e6 / kCalls;
}

void BM_ServerCpuOf20000CallsOfNumbers(benchmark::State& state) {
  serverCpuOf(state, [](IDispatch* control) {
    Variant out;
    kTavrelTable.call<&ITavrel::ParseScalarTime>(control, 2024, 5, 17, 10, 30, 0, static_cast<VARIANT*>(&out));
  });
}
BENCHMARK(BM_ServerCpuOf20000CallsOfNumbers)->Iterations(1)->UseRealTime();

void BM_ServerCpuOf20000CallsOfFourTexts(benchmark::State& state) {
  const Bstr control(u"no-such-control"), channel(u"channel-1"), command(u"set-parameter"), value(u"value-of-it");
  serverCpuOf(state, [&](IDispatch* object) {
    kTavrelTable.call<&ITavrel::DriverControl>(object, control.get(), channel.get(), command.get(), value.get());
  });
}
BENCHMARK(BM_ServerCpuOf20000CallsOfFourTexts)->Iterations(1)->UseRealTime();

void BM_ServerCpuOf20000RefusedCalls(benchmark::State& state) {
  const Bstr query(u"no-such-query"), cookie(u"cookie"), channel(u"1");
  serverCpuOf(state, [&](IDispatch* object) {
    kTavrelTable.call<&ITavrel::QueryEvent>(object, query.get(), cookie.get(), channel.get(), 0.0, 1.0);
  });
}
BENCHMARK(BM_ServerCpuOf20000RefusedCalls)->Iterations(1)->UseRealTime();

// Connects to the server's socket and closes again until `seconds` passed,
// in a process of its own (no heap, no locks: only system calls).
pid_t startConnectLoop(const std::string& path, double seconds) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const pid_t child = ::fork();
  if (child != 0) return child;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
  }
  ::_exit(0);
}

void BM_AnotherClientWhileAProcessConnectsAndClosesInALoop(benchmark::State& state) {
  Server& s = server();
  const char* chosen = std::getenv("ZUR_BENCH_LOOP_SECONDS");
  const double seconds = chosen && *chosen ? std::atof(chosen) : 20.0;
  std::string path;
  remoting::classSocketPath(kTavrelClsid, &path);
  const auto call = [&] {
    Variant out;
    const auto start = Clock::now();
    kTavrelTable.call<&ITavrel::ParseScalarTime>(s.control.get(), 2024, 5, 17, 10, 30, 0,
                                                 static_cast<VARIANT*>(&out));
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double slowestBefore = 0, slowest = 0, cpu = 0;
  std::size_t mostDescriptors = 0, calls = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) slowestBefore = std::max(slowestBefore, call());
    const double cpuBefore = cpuSeconds(s.pid);
    const pid_t loop = startConnectLoop(path, seconds);
    int status = 0;
    auto counted = Clock::now() - std::chrono::seconds(1);
    while (::waitpid(loop, &status, WNOHANG) == 0) {
      slowest = std::max(slowest, call());
      ++calls;
      if (Clock::now() - counted > std::chrono::milliseconds(100)) {
        mostDescriptors = std::max(mostDescriptors, descriptors(s.pid));
        counted = Clock::now();
      }
    }
    cpu = cpuSeconds(s.pid) - cpuBefore;
  }
  state.counters["loop_s"] = seconds;
  state.counters["server_cpu_s"] = cpu;
  state.counters["slowest_answer_s"] = slowest;
  state.counters["slowest_answer_before_s"] = slowestBefore;
  state.counters["answers"] = static_cast<double>(calls);
  state.counters["most_descriptors"] = static_cast<double>(mostDescriptors);
}
BENCHMARK(BM_AnotherClientWhileAProcessConnectsAndClosesInALoop)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Server* s = gServer) {
    s->control.reset();
    if (s->pid > 0) ::kill(s->pid, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(s->dir, ignored);
  }
  return 0;
}
