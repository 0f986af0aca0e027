#include "tools/siege/Siege.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "Dastrel/interfaces/ITavrel.h"
#include "platform/com/remoting/SocketDirectory.h"
#include "platform/crypto/Crypto.h"
#include "platform/files/PrivateFile.h"
#include "platform/process/Process.h"
#include "tools/siege/WireClient.h"

#if defined(__SANITIZE_ADDRESS__)
#define KS_SIEGE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_SIEGE_SANITIZED 1
#endif
#endif

namespace ks::siege {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// The log's budget: under 3 MB for 10 s of a page's long distinct texts,
// and the total of lines a second each appender keeps (Dastrel/README.md).
constexpr double kLogBytesPerSecond = 300.0 * 1024;
constexpr double kLogLinesPerSecond = 300;

// The sanitizer's shadow memory, an eighth of what the program touches,
// lies in one fixed range (x86-64); what the sanitizer does not inflate is
// everything else the server holds.
#ifdef KS_SIEGE_SANITIZED
constexpr std::uint64_t kShadowBegin = 0x00007fff8000ULL;
constexpr std::uint64_t kShadowEnd = 0x10007fff8000ULL;
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Freed memory the sanitizer keeps to catch its use: a little, so that what
// the server gives back shows, and given back to the system often.
constexpr const char* kServerSanitizerOptions = ":quarantine_size_mb=16:allocator_release_to_os_interval_ms=200";
// What the server may hold past its clients' total: the sanitizer's
// redzones around each allocation (a charge counts what is kept, not its
// redzones) and its quarantine; in a release build the allocator's slack.
constexpr double kTotalFactor = kSanitized ? 2.0 : 1.0;
constexpr double kSlackMiB = kSanitized ? 64 : 16;

// Bytes of memory the process `pid` holds, less the sanitizer's shadow;
// 0 once it is gone.
std::uint64_t memoryOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::uint64_t total = 0;
  bool counted = true;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Rss:", 0) == 0) {
      if (counted) total += std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
      continue;
    }
    const auto dash = line.find('-');
    if (dash == std::string::npos || dash == 0 || !std::isxdigit(static_cast<unsigned char>(line[0]))) continue;
    const std::uint64_t begin = std::strtoull(line.c_str(), nullptr, 16);
    (void)begin;
#ifdef KS_SIEGE_SANITIZED
    counted = begin < kShadowBegin || begin >= kShadowEnd;
#endif
  }
  return total;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program the siege started, its output in a file; killed with the
// object unless it has ended.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& out,
        const std::string& input = "/dev/null")
      : out_(out) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <\"$SIEGE_IN\" >\"$SIEGE_OUT\" 2>&1",
                                     program};
    argv.insert(argv.end(), args.begin(), args.end());
    ::setenv("SIEGE_IN", input.c_str(), 1);
    ::setenv("SIEGE_OUT", out.c_str(), 1);
    process_ = win::CreateProcess(argv, 0);
    ::unsetenv("SIEGE_IN");
    ::unsetenv("SIEGE_OUT");
  }
  ~Child() {
    if (process_ && running()) {
      win::TerminateProcess(*process_, 1);
      win::WaitForSingleObject(*process_, 10000);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return process_ != nullptr; }
  int pid() const { return process_ ? static_cast<int>(process_->processId()) : -1; }
  bool running() const {
    win::DWORD code = 0;
    return process_ && win::GetExitCodeProcess(*process_, &code) && code == win::STILL_ACTIVE;
  }
  // The exit status, or -1 while it runs after `ms`.
  int waitExit(int ms) {
    if (!process_ || win::WaitForSingleObject(*process_, static_cast<win::DWORD>(ms)) != win::WAIT_OBJECT_0)
      return -1;
    win::DWORD code = 0;
    win::GetExitCodeProcess(*process_, &code);
    return static_cast<int>(code);
  }
  std::string output() const { return fileText(out_); }

 private:
  std::string out_;
  std::unique_ptr<win::Process> process_;
};

// "status 0", "signal 11 (Segmentation fault)".
std::string statusWords(int code) {
  if (code > 128 && code < 128 + 65) return "signal " + std::to_string(code - 128) + " (" + ::strsignal(code - 128) + ")";
  return "status " + std::to_string(code);
}

// Seconds of processor time the process `pid` has taken.
double cpuSecondsOf(int pid) {
  std::istringstream in(fileText("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  // The command's name may hold spaces; the fields after it are counted
  // from its closing parenthesis.
  std::getline(in, field, ')');
  std::vector<std::string> fields;
  while (in >> field) fields.push_back(field);
  if (fields.size() < 13) return 0;
  return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// What a program said as it went: the sanitizer's error and summary, or
// its last lines above INFO.
std::string lastWords(const std::string& output) {
  std::istringstream in(output);
  std::vector<std::string> said;
  for (std::string line; std::getline(in, line);) {
    if (line.find("ERROR: ") != std::string::npos || line.find("SUMMARY: ") != std::string::npos ||
        line.find(" FATAL ") != std::string::npos || line.find(" ERROR ") != std::string::npos)
      said.push_back(line.substr(0, 300));
  }
  if (said.size() > 6) said.erase(said.begin(), said.end() - 6);
  std::string out;
  for (const std::string& line : said) out += "\n  " + line;
  return out;
}

// The client beside the siege: tavrel-cli, the page of a control logged in
// to the recorder with its events, its calls written to its input as it
// goes and its output read back as JSON lines.
class OtherClient {
 public:
  explicit OtherClient(const std::string& folder) : outPath_(folder + "/other.out") {
    const std::string fifo = folder + "/other.in";
    // A fifo made here and now, never one that was there before, opened
    // without following a link; read and write, so that opening does not
    // wait for the reader.
    if (::mkfifo(fifo.c_str(), 0600) == 0) fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    child_ = std::make_unique<Child>(programBeside("tools/tavrel-cli"), std::vector<std::string>{"--wait", "0"},
                                     outPath_, fifo);
  }
  ~OtherClient() { close(); }

  void send(const nlohmann::json& call) {
    const std::string line = call.dump() + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd_, line.data(), line.size());
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  Child& program() { return *child_; }

  // Reads what it printed since the last time.
  void read() {
    std::ifstream in(outPath_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pending_ += chunk;
    offset_ += chunk.size();
    for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      const nlohmann::json j = nlohmann::json::parse(pending_.substr(0, nl), nullptr, false);
      pending_.erase(0, nl + 1);
      if (!j.is_object()) continue;
      // A call that failed (the server gone, or its time limit passed) is
      // no answer.
      if (j.contains("call")) {
        if (j.value("hr", "") == "0x00000000")
          ++answers_[j["call"].get<std::string>()];
        else
          failures_.push_back(j.value("name", j.value("hr", "")));
      }
      if (j.contains("page")) ++pageEvents_;
      if (j.contains("event")) ++sinkEvents_;
    }
  }
  std::uint64_t answers(const std::string& method) {
    read();
    return answers_[method];
  }
  // The failures of its calls, by name ("RPC_E_TIMEOUT"), in order.
  const std::vector<std::string>& failures() {
    read();
    return failures_;
  }
  std::uint64_t pageEvents() {
    read();
    return pageEvents_;
  }
  std::uint64_t sinkEvents() {
    read();
    return sinkEvents_;
  }

  // Calls what the control answers at once and waits for the answer: its
  // time in milliseconds, or none past `limit`.
  std::optional<double> probe(std::chrono::milliseconds limit) {
    const std::uint64_t before = answers("FormatScalarTime");
    const std::size_t failedBefore = failures().size();
    const auto asked = Clock::now();
    send({"FormatScalarTime", 0});
    while (Clock::now() - asked < limit) {
      if (answers("FormatScalarTime") > before)
        return std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
      if (failures().size() > failedBefore) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }

 private:
  std::string outPath_;
  int fd_ = -1;
  std::unique_ptr<Child> child_;
  std::size_t offset_ = 0;
  std::string pending_;
  std::map<std::string, std::uint64_t> answers_;
  std::uint64_t pageEvents_ = 0, sinkEvents_ = 0;
  std::vector<std::string> failures_;
};

// The server's log: its files, their bytes and lines together.
struct LogState {
  std::uint64_t bytes = 0, lines = 0;
  std::string text;
};
LogState logOf(const std::string& folder) {
  LogState s;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind("i0.fvk.log", 0) == 0) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    const std::string t = fileText(f.string());
    s.bytes += t.size();
    s.lines += static_cast<std::uint64_t>(std::count(t.begin(), t.end(), '\n'));
    s.text += t;
  }
  return s;
}

template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit, std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

std::string mib(double bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MiB", bytes / kMiB);
  return b;
}

}  // namespace

std::string programBeside(const std::string& relative) {
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  return (self.parent_path() / relative).string();
}

bool SiegeFigures::held(const std::set<std::string>& awaiting) const {
  return std::all_of(verdicts.begin(), verdicts.end(),
                     [&](const Verdict& v) { return v.held || awaiting.count(v.name) > 0; });
}

std::string SiegeFigures::report(const std::set<std::string>& awaiting) const {
  std::ostringstream out;
  char line[256];
  std::snprintf(line, sizeof line,
                "memory: %.1f MiB at the start, %.1f MiB at the most (bound %.1f MiB), %.1f MiB after the siege\n",
                startMiB, peakMiB, boundMiB, afterMiB);
  out << line;
  std::snprintf(line, sizeof line,
                "the other client: slowest answer %.0f ms under the siege (bound %.0f ms), %.0f ms idle; %" PRIu64
                " answers, %" PRIu64 " events\n",
                slowestMs, answerBoundMs, idleSlowestMs, answers, otherEvents);
  out << line;
  std::snprintf(line, sizeof line, "the server's processor time during the siege: %.1f s\n", serverCpuSeconds);
  out << line;
  std::snprintf(line, sizeof line, "log: %.0f bytes and %.1f lines a second over %.1f s (%.0f bytes a second idle)\n",
                logBytesPerSecond, logLinesPerSecond, seconds, idleLogBytesPerSecond);
  out << line;
  if (!serverEnd.empty()) out << "the server: " << serverEnd << "\n";
  out << "what the attackers did and saw:\n" << findings;
  for (const Verdict& v : verdicts)
    out << (v.held ? "HELD     " : awaiting.count(v.name) ? "AWAITING " : "FAILED   ") << v.name << ": " << v.said
        << "\n";
  return out.str();
}

SiegeFigures runSiege(const SiegeOptions& options) {
  SiegeFigures figures;
  const auto verdict = [&](const std::string& name, bool held, const std::string& said) {
    figures.verdicts.push_back({name, held, said});
  };

  std::string folder = options.folder;
  const bool ownFolder = folder.empty();
  if (ownFolder) {
    char templ[] = "/tmp/ks-siege-XXXXXX";
    folder = ::mkdtemp(templ);
  }
  fs::create_directories(folder);
  for (const char* sub : {"run", "data", "recorder"}) ::mkdir((folder + "/" + sub).c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
  ::setenv("ZUR_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
  ::setenv("APPDATA", (folder + "/data").c_str(), 1);
  ::setenv("ZUR_CONTROL_SNAPSHOT", (folder + "/control.png").c_str(), 1);
  ::setenv("ZUR_IDLE_SHUTDOWN_MS", "2000", 1);
  ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "60000", 1);
  for (const auto& [name, value] : options.settings) ::setenv(name.c_str(), value.c_str(), 1);
  if (kSanitized) {
    const char* given = ::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((given ? given : "") + std::string(kServerSanitizerOptions)).c_str(), 1);
    // What the display and audio libraries keep for the process's life is
    // theirs, as the tests that start the live-view programs say.
    const std::string suppressions = folder + "/lsan-suppressions";
    std::string error;
    win::writePrivateFile(
        suppressions, [](std::FILE* f) { return std::fputs("leak:libdbus-1.so\nleak:libSDL2-2.0.so\n", f) >= 0; },
        error);
    ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
  }

  std::vector<std::uint8_t> secret(12);
  crypto::randomBytes(secret.data(), secret.size());
  std::string password = "siege-";
  for (const std::uint8_t b : secret) password += "0123456789abcdef"[b & 15];
  const Target target = [&] {
    Target t;
    t.user = "siege";
    t.password = password;
    com::remoting::classSocketPath(kTavrelClsid, &t.socketPath);
    return t;
  }();

  {
    Child reg(programBeside("tools/tavrel"), {"-RegServer"}, folder + "/register.out");
    if (reg.waitExit(60000) != 0) {
      verdict("lives", false, "tavrel -RegServer failed: " + reg.output());
      return figures;
    }
  }
  const std::string recorderDir = folder + "/recorder";
  Child recorder(programBeside("tools/zur-recorder"),
                 {"--port", "0", "--port-file", recorderDir + "/port", "--channels", "1", "--size", "64x48", "--fps",
                  "5", "--user", target.user, "--password", password, "--event-interval", "0.2", "--transcript",
                  recorderDir + "/transcript"},
                 recorderDir + "/log");
  Target ready = target;
  waitUntil([&] { return (ready.recorderPort = std::atoi(fileText(recorderDir + "/port").c_str())) > 0; },
            std::chrono::seconds(60));
  if (ready.recorderPort <= 0) {
    verdict("lives", false, "the demo recorder did not start: " + recorder.output());
    return figures;
  }

  Child server(programBeside("tools/tavrel"), {}, folder + "/tavrel.out");
  const std::string logFolder = folder + "/data/Vantorel";
  const bool up = waitUntil(
      [&] {
        WireClient probe(ready.socketPath, Manner::AtOnce);
        return probe.connected() && logOf(logFolder).lines > 0;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100));
  if (!up) {
    verdict("lives", false, "the server did not start: " + server.output());
    return figures;
  }

  // Held until the other client has its control: a server started by
  // hand ends an idle time after its start when no client has come.
  auto keeper = std::make_unique<WireClient>(ready.socketPath, Manner::AtOnce);
  {
    WireMessage lock;
    lock.verb = com::remoting::Verb::LockServer;
    lock.lock = true;
    keeper->call(lock, std::chrono::seconds(60));
  }
  OtherClient other(folder);
  other.send({"OpenControl", "Other", "127.0.0.1", ready.recorderPort, ready.user, password, "", "onEvent",
              ":conn::auth::userlog:"});
  // A sanitized server on a loaded machine was seen to take most of a
  // minute to log a control in.
  if (!waitUntil([&] { return other.pageEvents() >= 3 && other.sinkEvents() >= 3; }, std::chrono::seconds(120))) {
    verdict("events", false, "the other client got no events before the siege: " + other.program().output());
    return figures;
  }

  keeper.reset();

  // The baseline: the other client's calls on a server that serves it alone.
  const LogState logAtStart = logOf(logFolder);
  const std::string firstLine = logAtStart.text.substr(0, logAtStart.text.find('\n'));
  const std::uint64_t start = memoryOf(server.pid());
  const auto idleFrom = Clock::now();
  while (Clock::now() - idleFrom < options.baseline) {
    if (const std::optional<double> ms = other.probe(std::chrono::seconds(60)))
      figures.idleSlowestMs = std::max(figures.idleSlowestMs, *ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  figures.idleLogBytesPerSecond = static_cast<double>(logOf(logFolder).bytes - logAtStart.bytes) /
                                  std::chrono::duration<double>(Clock::now() - idleFrom).count();
  // Twenty times what this machine gives an idle server's answer now, and
  // no less than 5 s nor more than 15: a loaded, sanitized run serves every
  // client slowly, the other among the attackers, but a server that serves
  // one source until it is empty, or one connection's calls before
  // another's, keeps the other client waiting for as long as the attack
  // lasts, which is 10 s longer than the bound.
  const double answerBoundMs = std::clamp(20 * figures.idleSlowestMs, 5000.0, 15000.0);
  const auto seconds = std::max<std::chrono::seconds>(
      options.seconds, std::chrono::seconds(static_cast<long>(answerBoundMs / 1000) + 10));
  figures.answerBoundMs = answerBoundMs;

  // Memory, watched throughout: a server past twice its bound is ended, so
  // that a siege of a server without its bounds takes no machine with it.
  figures.startMiB = static_cast<double>(start) / kMiB;
  const double bound = static_cast<double>(start) +
                       kTotalFactor * static_cast<double>(options.serverTotalBytes) + kSlackMiB * kMiB;
  figures.boundMiB = bound / kMiB;
  std::atomic<std::uint64_t> peak{start};
  std::atomic<bool> watching{true}, ended{false};
  std::thread watcher([&] {
    while (watching) {
      const std::uint64_t now = memoryOf(server.pid());
      if (now > peak) peak = now;
      if (static_cast<double>(now) > 2 * bound && !ended.exchange(true)) {
        ::kill(server.pid(), SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const std::uint64_t pageBefore = other.pageEvents(), sinkBefore = other.sinkEvents();
  const LogState logBefore = logOf(logFolder);
  Findings findings;
  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;
  for (const Attack a : options.attacks)
    for (int i = 0; i < options.attackers; ++i)
      attackers.emplace_back([&, a, i] { runAttack(a, i, ready, stop, findings); });
  const auto began = Clock::now();
  const double cpuBefore = cpuSecondsOf(server.pid());
  std::uint64_t unanswered = 0;
  while (Clock::now() - began < seconds && server.running()) {
    const std::optional<double> ms = other.probe(std::chrono::milliseconds(static_cast<long>(answerBoundMs)));
    if (ms) {
      figures.slowestMs = std::max(figures.slowestMs, *ms);
      ++figures.answers;
    } else {
      ++unanswered;
      figures.slowestMs = std::max(figures.slowestMs, answerBoundMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::uint64_t pageDuring = other.pageEvents() - pageBefore, sinkDuring = other.sinkEvents() - sinkBefore;
  // A server that went took what it took before it went; its count is gone.
  figures.serverCpuSeconds = std::max(0.0, cpuSecondsOf(server.pid()) - cpuBefore);
  stop = true;
  for (std::thread& t : attackers) t.join();
  figures.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  // The counts of lines left out are written as their bursts end.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const LogState logAfter = logOf(logFolder);
  figures.findings = findings.report();
  figures.otherEvents = pageDuring + sinkDuring;
  figures.logBytesPerSecond = static_cast<double>(logAfter.bytes - std::min(logAfter.bytes, logBefore.bytes)) / figures.seconds;
  figures.logLinesPerSecond = static_cast<double>(logAfter.lines - std::min(logAfter.lines, logBefore.lines)) / figures.seconds;

  bool lived = server.running();
  figures.peakMiB = static_cast<double>(peak.load()) / kMiB;
  verdict("memory", figures.peakMiB <= figures.boundMiB,
          mib(static_cast<double>(peak.load())) + " at the most, bound " + mib(bound) + " (" + mib(start) +
              " at the start and " + mib(static_cast<double>(options.serverTotalBytes)) + " its clients may make it hold)");
  std::string failed;
  for (const std::string& f : other.failures()) failed += (failed.empty() ? " (" : ", ") + f;
  verdict("answers", unanswered == 0 && figures.slowestMs <= answerBoundMs,
          std::to_string(figures.answers) + " answers, the slowest in " + std::to_string(static_cast<int>(figures.slowestMs)) +
              " ms; " + std::to_string(unanswered) + " calls not answered within " +
              std::to_string(static_cast<int>(answerBoundMs)) + " ms" + (failed.empty() ? "" : failed + ")"));
  verdict("events", pageDuring > 0 && sinkDuring > 0,
          std::to_string(pageDuring) + " events to its page and " + std::to_string(sinkDuring) +
              " to its sink during the siege");
  const double logBytesBound = kLogBytesPerSecond * figures.seconds;
  const double logLinesBound = kLogLinesPerSecond * (figures.seconds + 2);
  const bool firstStays = logAfter.text.find(firstLine) != std::string::npos;
  verdict("log",
          firstStays && figures.logBytesPerSecond * figures.seconds <= logBytesBound &&
              figures.logLinesPerSecond * figures.seconds <= logLinesBound,
          std::to_string(logAfter.bytes - logBefore.bytes) + " bytes (budget " +
              std::to_string(static_cast<std::uint64_t>(logBytesBound)) + ") and " +
              std::to_string(logAfter.lines - logBefore.lines) + " lines (budget " +
              std::to_string(static_cast<std::uint64_t>(logLinesBound)) + "); its first line " +
              (firstStays ? "stays" : "is gone"));

  // Once the siege has left, what it made goes and memory goes back.
  const double backBound = static_cast<double>(start) + kSlackMiB * kMiB;
  std::uint64_t after = 0;
  bool back = lived && waitUntil(
                                 [&] {
                                   after = memoryOf(server.pid());
                                   return static_cast<double>(after) <= backBound || !server.running();
                                 },
                                 std::chrono::seconds(60), std::chrono::milliseconds(200));
  back = back && server.running();
  watching = false;
  watcher.join();
  figures.afterMiB = static_cast<double>(after) / kMiB;
  verdict("memory-back", back && static_cast<double>(after) <= backBound,
          server.running() ? mib(static_cast<double>(after)) + " after the siege, bound " + mib(backBound)
                           : std::string("the server is gone"));

  // The other client is served still, and gets events; once it goes, the
  // server ends when idle.
  const std::uint64_t pageAfter = other.pageEvents();
  const bool stillEvents =
      lived && waitUntil([&] { return other.pageEvents() > pageAfter || !server.running(); }, std::chrono::seconds(60)) &&
      other.pageEvents() > pageAfter;
  // It lives until its last client leaves, when it ends as it should.
  const bool wentDuring = !lived;
  lived = server.running();
  verdict("lives", lived,
          lived ? "the server served the siege and lived on after it"
                : std::string(ended ? "the siege ended the server past twice its memory bound"
                                    : "the server went " + std::string(wentDuring ? "during" : "after") + " the siege") +
                    ": " + statusWords(server.waitExit(0)));
  if (!lived) {
    figures.serverEnd = lastWords(server.output());
    // A server whose last client went ends, as it should: then the other
    // client is the one that went.
    if (!other.program().running())
      figures.verdicts.back().said += "; the other client went before it, with " +
                                      statusWords(other.program().waitExit(0)) + lastWords(other.program().output());
    else if (!other.failures().empty())
      figures.verdicts.back().said += "; the other client's calls had failed with " + other.failures().back();
  }
  other.close();
  const int otherExit = other.program().waitExit(60000);
  const int serverExit = lived ? server.waitExit(60000) : -1;
  verdict("idles-out", lived && serverExit == 0,
          !lived ? std::string("the server is gone")
          : serverExit < 0 ? "the server did not end within a minute of its last client (" + statusWords(otherExit) +
                                 (stillEvents ? ")" : "; its events stopped after the siege)")
                           : "the server ended with " + statusWords(serverExit));
  if (lived && serverExit != 0) figures.serverEnd = lastWords(server.output());
  if (!stillEvents && lived) verdict("events", false, "the other client got no event after the siege");

  if (ownFolder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return figures;
}

}  // namespace ks::siege
