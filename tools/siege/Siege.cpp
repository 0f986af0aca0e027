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
#include "platform/com/ComSettings.h"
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
// and the lines a second each appender keeps (Dastrel/README.md): its total,
// past which the warnings of sources that wrote little in their second are
// still written, up to twice the total.
constexpr double kLogBytesPerSecond = 300.0 * 1024;
constexpr double kLogLinesPerSecond = 2 * 300;

// The sanitizer's shadow memory, an eighth of what the program touches,
// lies in one fixed range (x86-64), where an ordinary program maps nothing;
// what the sanitizer does not inflate is everything else the server holds.
constexpr std::uint64_t kShadowBegin = 0x00007fff8000ULL;
constexpr std::uint64_t kShadowEnd = 0x10007fff8000ULL;
#ifdef KS_SIEGE_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Freed memory the sanitizer keeps to catch its use: a little, so that what
// the server gives back shows, and given back to the system often.
constexpr const char* kServerSanitizerOptions = ":quarantine_size_mb=16:allocator_release_to_os_interval_ms=200";

// What a server may hold past its clients' total: under the sanitizer, its
// redzones around each allocation (a charge counts what is kept, not its
// redzones) and its quarantine; in a release build the allocator's slack.
// Told by the server's own memory, so that a siege of either build may
// attack a server of the other.
struct Slack {
  double totalFactor = 1.0, mib = 16;
};

struct Memory {
  std::uint64_t bytes = 0;
  bool sanitized = false;
};

// Bytes of memory the process `pid` holds of its own (its anonymous pages:
// the pages of libraries it first touches during an attack, a decoder's
// say, are no client's), less the sanitizer's shadow; 0 once it is gone.
Memory memoryOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  Memory m;
  bool counted = true;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Anonymous:", 0) == 0) {
      if (counted) m.bytes += std::strtoull(line.c_str() + 10, nullptr, 10) * 1024;
      continue;
    }
    const auto dash = line.find('-');
    if (dash == std::string::npos || dash == 0 || !std::isxdigit(static_cast<unsigned char>(line[0]))) continue;
    const std::uint64_t begin = std::strtoull(line.c_str(), nullptr, 16);
    counted = begin < kShadowBegin || begin >= kShadowEnd;
    if (!counted) m.sanitized = true;
  }
  return m;
}

Slack slackOf(const Memory& m) { return m.sanitized ? Slack{2.0, 64} : Slack{}; }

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
  // `name` names its files in `folder`.
  OtherClient(const std::string& folder, const std::string& name) : outPath_(folder + "/" + name + ".out") {
    const std::string fifo = folder + "/" + name + ".in";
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

std::string Round::name() const {
  std::string n;
  for (const Attack a : attacks) n += (n.empty() ? "" : "+") + std::string(attackName(a));
  return n;
}

bool SiegeFigures::held(const std::set<std::string>& awaiting) const {
  return std::all_of(verdicts.begin(), verdicts.end(),
                     [&](const Verdict& v) { return v.held || awaiting.count(v.name) > 0; });
}

std::string SiegeFigures::report(const std::set<std::string>& awaiting) const {
  std::ostringstream out;
  char line[640];
  std::snprintf(line, sizeof line,
                "the other client alone: slowest answer %.0f ms (under a siege, the bound is %.0f ms); log %.0f "
                "bytes a second\nstarting took %.1f s, ending %.1f s\n",
                idleSlowestMs, answerBoundMs, idleLogBytesPerSecond, startSeconds, endSeconds);
  out << line;
  for (const RoundFigures& r : rounds) {
    std::snprintf(line, sizeof line,
                  "%s: %.1f s of attack, then %.1f s until memory was back and events came\n"
                  "  memory: %.1f MiB at the start, %.1f MiB at the most (bound %.1f MiB), %.1f MiB after\n"
                  "  the other client: slowest answer %.0f ms; %" PRIu64 " answers, %" PRIu64 " events\n"
                  "  the server's processor time: %.1f s; log: %.0f bytes and %.1f lines a second\n",
                  r.name.c_str(), r.seconds, r.settleSeconds, r.startMiB, r.peakMiB, r.boundMiB, r.afterMiB,
                  r.slowestMs, r.answers, r.otherEvents, r.serverCpuSeconds, r.logBytesPerSecond,
                  r.logLinesPerSecond);
    out << line;
    if (!r.serverEnd.empty()) out << "  the server:" << r.serverEnd << "\n";
    out << "  what the attackers did and saw:\n";
    std::istringstream findings(r.findings);
    for (std::string f; std::getline(findings, f);) out << "  " << f << "\n";
  }
  if (!serverEnd.empty()) out << "the server at the end:" << serverEnd << "\n";
  for (const Verdict& v : verdicts)
    out << (v.held ? "HELD     " : awaiting.count(v.name) ? "AWAITING " : "FAILED   ") << v.name << ": " << v.said
        << "\n";
  return out.str();
}

namespace {

// The server and the other client with its control logged in to the
// recorder, its events coming: what every round attacks beside.
struct Stage {
  std::unique_ptr<Child> server;
  std::unique_ptr<OtherClient> other;
  // The server's memory once the other client had its control, and its
  // log's first line then.
  std::uint64_t start = 0;
  std::string firstLine;
  Slack slack;
  // Why it did not start, when it did not.
  std::string failure;
};

// What every round shares: where the programs run and what they are told.
struct Run {
  const SiegeOptions& options;
  std::string folder, logFolder, password;
  Target target;
  int stages = 0;
  // What the server's clients together may make it hold, as it was told.
  std::uint64_t totalBytes = 0;
};

std::unique_ptr<Stage> startStage(Run& run) {
  auto stage = std::make_unique<Stage>();
  const std::string n = std::to_string(++run.stages);
  stage->server = std::make_unique<Child>(programBeside("tools/tavrel"), std::vector<std::string>{},
                                          run.folder + "/tavrel-" + n + ".out");
  const bool up = waitUntil(
      [&] {
        if (!stage->server->running()) return true;
        WireClient probe(run.target.socketPath, Manner::AtOnce);
        return probe.connected() && logOf(run.logFolder).lines > 0;
      },
      std::chrono::seconds(60));
  if (!up || !stage->server->running()) {
    stage->failure = "the server did not start: " + stage->server->output();
    return stage;
  }
  // Held until the other client has its control: a server started by
  // hand ends an idle time after its start when no client has come.
  auto keeper = std::make_unique<WireClient>(run.target.socketPath, Manner::AtOnce);
  {
    WireMessage lock;
    lock.verb = com::remoting::Verb::LockServer;
    lock.lock = true;
    keeper->call(lock, std::chrono::seconds(60));
  }
  stage->other = std::make_unique<OtherClient>(run.folder, "other-" + n);
  OtherClient& other = *stage->other;
  other.send({"OpenControl", "Other", "127.0.0.1", run.target.recorderPort, run.target.user, run.password, "",
              "onEvent", ":conn::auth::userlog:"});
  // A sanitized server on a loaded machine was seen to take most of a
  // minute to log a control in.
  if (!waitUntil([&] { return (other.pageEvents() >= 3 && other.sinkEvents() >= 3) || !other.program().running(); },
                 std::chrono::seconds(120)) ||
      !other.program().running()) {
    stage->failure = "the other client got no events before the siege: " + other.program().output();
    return stage;
  }
  const LogState log = logOf(run.logFolder);
  stage->firstLine = log.text.substr(0, log.text.find('\n'));
  const Memory m = memoryOf(stage->server->pid());
  stage->start = m.bytes;
  stage->slack = slackOf(m);
  return stage;
}

// The other client's calls to the server that serves it alone: its slowest
// answer, and the log's bytes a second meanwhile.
void baseline(Run& run, Stage& stage, SiegeFigures& figures) {
  const LogState before = logOf(run.logFolder);
  const auto from = Clock::now();
  for (int i = 0; i < run.options.baselineCalls; ++i)
    if (const std::optional<double> ms = stage.other->probe(std::chrono::seconds(60)))
      figures.idleSlowestMs = std::max(figures.idleSlowestMs, *ms);
  figures.idleLogBytesPerSecond = static_cast<double>(logOf(run.logFolder).bytes - before.bytes) /
                                  std::chrono::duration<double>(Clock::now() - from).count();
  // Twenty times what this machine gives an idle server's answer now, and
  // no less than 8 s nor more than 15: a loaded, sanitized run serves every
  // client slowly, the other among the attackers (a connect loop on a
  // machine running twice as many jobs as cores kept it waiting 5 s), but a
  // server that serves one source until it is empty, or one connection's
  // calls before another's, keeps the other client waiting for as long as
  // the attack lasts, which is longer than the bound.
  figures.answerBoundMs = std::clamp(20 * figures.idleSlowestMs, 8000.0, 15000.0);
}

// One round of attacks on the stage's server while the other client calls
// it, and its verdicts once its attackers have left.
RoundFigures attackInRound(Run& run, const Round& round, Stage& stage, SiegeFigures& figures) {
  const SiegeOptions& options = run.options;
  RoundFigures r;
  r.name = round.name();
  const auto verdict = [&](const std::string& name, bool held, const std::string& said) {
    figures.verdicts.push_back({r.name + ":" + name, held, said});
  };
  Child& server = *stage.server;
  OtherClient& other = *stage.other;
  const double answerBoundMs = figures.answerBoundMs;
  // A client kept waiting from the attack's first moment to its last is
  // seen when the attack lasts longer than the bound of its answers.
  const auto seconds =
      std::max<std::chrono::seconds>(round.seconds, std::chrono::seconds(static_cast<long>(answerBoundMs / 1000) + 2));

  // Memory, watched throughout: a server past twice its bound is ended, so
  // that a siege of a server without its bounds takes no machine with it.
  // Its memory stays under what its clients may make it hold plus what it
  // held as the round began: what an earlier round left is that round's
  // memory-back verdict.
  const std::uint64_t start = memoryOf(server.pid()).bytes;
  r.startMiB = static_cast<double>(start) / kMiB;
  const double bound = static_cast<double>(start) +
                       stage.slack.totalFactor * static_cast<double>(run.totalBytes) + stage.slack.mib * kMiB;
  r.boundMiB = bound / kMiB;
  std::atomic<std::uint64_t> peak{start};
  std::atomic<bool> watching{true}, ended{false};
  std::thread watcher([&] {
    while (watching) {
      const std::uint64_t now = memoryOf(server.pid()).bytes;
      if (now > peak) peak = now;
      if (static_cast<double>(now) > 2 * bound && !ended.exchange(true)) ::kill(server.pid(), SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const std::uint64_t pageBefore = other.pageEvents(), sinkBefore = other.sinkEvents();
  const LogState logBefore = logOf(run.logFolder);
  Findings findings;
  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;
  for (const Attack a : round.attacks)
    for (int i = 0; i < std::max(options.attackers, attackersFor(a)); ++i)
      attackers.emplace_back([&, a, i] { runAttack(a, i, run.target, stop, findings); });
  const auto began = Clock::now();
  const double cpuBefore = cpuSecondsOf(server.pid());
  std::uint64_t unanswered = 0;
  while (Clock::now() - began < seconds && server.running()) {
    const std::optional<double> ms = other.probe(std::chrono::milliseconds(static_cast<long>(answerBoundMs)));
    if (ms) {
      r.slowestMs = std::max(r.slowestMs, *ms);
      ++r.answers;
    } else {
      ++unanswered;
      r.slowestMs = std::max(r.slowestMs, answerBoundMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::uint64_t pageDuring = other.pageEvents() - pageBefore, sinkDuring = other.sinkEvents() - sinkBefore;
  // A server that went took what it took before it went; its count is gone.
  r.serverCpuSeconds = std::max(0.0, cpuSecondsOf(server.pid()) - cpuBefore);
  stop = true;
  for (std::thread& t : attackers) t.join();
  const auto stopped = Clock::now();
  r.seconds = std::chrono::duration<double>(stopped - began).count();
  r.findings = findings.report();
  r.otherEvents = pageDuring + sinkDuring;
  const bool livedThrough = server.running();

  // Once the attackers have left, what they made goes and memory goes back
  // to what the server held before any round.
  // A sanitized server's allocator keeps what was freed in its own size
  // classes and gives it to the system at its own pace, which the server's
  // give-back cannot hasten: it is judged back within its clients' total.
  const double backBound = static_cast<double>(stage.start) + stage.slack.mib * kMiB +
                           (stage.slack.totalFactor > 1.0 ? static_cast<double>(run.totalBytes) : 0.0);
  std::uint64_t after = 0;
  const bool back = waitUntil(
                        [&] {
                          after = memoryOf(server.pid()).bytes;
                          return static_cast<double>(after) <= backBound || !server.running();
                        },
                        std::chrono::seconds(60), std::chrono::milliseconds(100)) &&
                    server.running();
  // The other client is served still, and gets events.
  const std::uint64_t pageAfter = other.pageEvents();
  const bool eventsAfter =
      waitUntil([&] { return other.pageEvents() > pageAfter || !server.running(); }, std::chrono::seconds(60)) &&
      other.pageEvents() > pageAfter;
  r.settleSeconds = std::chrono::duration<double>(Clock::now() - stopped).count();
  // The counts of lines left out are written once their second is over.
  std::this_thread::sleep_until(stopped + std::chrono::seconds(1));
  watching = false;
  watcher.join();
  r.peakMiB = static_cast<double>(peak.load()) / kMiB;
  r.afterMiB = static_cast<double>(after) / kMiB;
  const LogState logAfter = logOf(run.logFolder);
  const std::uint64_t logBytes = logAfter.bytes - std::min(logAfter.bytes, logBefore.bytes);
  const std::uint64_t logLines = logAfter.lines - std::min(logAfter.lines, logBefore.lines);
  r.logBytesPerSecond = static_cast<double>(logBytes) / r.seconds;
  r.logLinesPerSecond = static_cast<double>(logLines) / r.seconds;

  verdict("memory", r.peakMiB <= r.boundMiB,
          mib(static_cast<double>(peak.load())) + " at the most, bound " + mib(bound) + " (" + mib(start) +
              " as the round began and " +
              mib(static_cast<double>(run.totalBytes)) + " its clients may make it hold)");
  std::string failed;
  for (const std::string& f : other.failures()) failed += (failed.empty() ? " (" : ", ") + f;
  verdict("answers", unanswered == 0 && r.slowestMs <= answerBoundMs,
          std::to_string(r.answers) + " answers, the slowest in " + std::to_string(static_cast<int>(r.slowestMs)) +
              " ms; " + std::to_string(unanswered) + " calls not answered within " +
              std::to_string(static_cast<int>(answerBoundMs)) + " ms" + (failed.empty() ? "" : failed + ")"));
  verdict("events", pageDuring > 0 && sinkDuring > 0 && eventsAfter,
          std::to_string(pageDuring) + " events to its page and " + std::to_string(sinkDuring) +
              " to its sink during the round; " + (eventsAfter ? "events after it" : "no event after it"));
  // Its bytes and lines a second over the attack, and one more second for
  // the counts of what was left out.
  const double logBytesBound = kLogBytesPerSecond * r.seconds;
  const double logLinesBound = kLogLinesPerSecond * (r.seconds + 1);
  const bool firstStays = logAfter.text.find(stage.firstLine) != std::string::npos;
  verdict("log", firstStays && static_cast<double>(logBytes) <= logBytesBound &&
                     static_cast<double>(logLines) <= logLinesBound,
          std::to_string(logBytes) + " bytes (budget " + std::to_string(static_cast<std::uint64_t>(logBytesBound)) +
              ") and " + std::to_string(logLines) + " lines (budget " +
              std::to_string(static_cast<std::uint64_t>(logLinesBound)) + "); its first line " +
              (firstStays ? "stays" : "is gone"));
  verdict("memory-back", back,
          server.running() ? mib(static_cast<double>(after)) + " after the round, bound " + mib(backBound) + " (" +
                                 mib(static_cast<double>(stage.start)) + " before any round)"
                           : std::string("the server is gone"));
  const bool lives = server.running();
  std::string said = "the server served the round and lived on after it";
  if (!lives) {
    said = std::string(ended ? "the siege ended the server past twice its memory bound"
                             : "the server went " + std::string(livedThrough ? "after" : "during") + " the round") +
           ": " + statusWords(server.waitExit(0));
    r.serverEnd = lastWords(server.output());
    // A server whose last client went ends, as it should: then the other
    // client is the one that went.
    if (!other.program().running())
      said += "; the other client went before it, with " + statusWords(other.program().waitExit(0)) +
              lastWords(other.program().output());
    else if (!other.failures().empty())
      said += "; the other client's calls had failed with " + other.failures().back();
  }
  verdict("lives", lives, said);
  return r;
}

}  // namespace

SiegeFigures runSiege(const SiegeOptions& options) {
  SiegeFigures figures;
  const auto verdict = [&](const std::string& name, bool held, const std::string& said) {
    figures.verdicts.push_back({name, held, said});
  };
  const auto began = Clock::now();

  Run run{options, options.folder, "", "", {}, 0, 0};
  const bool ownFolder = run.folder.empty();
  if (ownFolder) {
    char templ[] = "/tmp/ks-siege-XXXXXX";
    run.folder = ::mkdtemp(templ);
  }
  const std::string& folder = run.folder;
  fs::create_directories(folder);
  for (const char* sub : {"run", "data", "recorder"}) ::mkdir((folder + "/" + sub).c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
  ::setenv("ZUR_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
  ::setenv("APPDATA", (folder + "/data").c_str(), 1);
  ::setenv("ZUR_CONTROL_SNAPSHOT", (folder + "/control.png").c_str(), 1);
  // Every round keeps the other client's control, so the server is idle
  // only at the end, where the run waits for it to go.
  ::setenv("ZUR_IDLE_SHUTDOWN_MS", "500", 1);
  ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "60000", 1);
  // The total the memory verdict allows is the one the server keeps to.
  const com::ComSetting& total = com::settings::kComServerBytes;
  const std::uint64_t totalBytes =
      options.serverTotalBytes ? options.serverTotalBytes : static_cast<std::uint64_t>(total.fallback);
  ::setenv(total.environment, std::to_string(totalBytes).c_str(), 1);
  for (const auto& [name, value] : options.settings) ::setenv(name.c_str(), value.c_str(), 1);
  run.totalBytes = std::strtoull(::getenv(total.environment), nullptr, 10);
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
  run.logFolder = folder + "/data/Vantorel";

  std::vector<std::uint8_t> secret(12);
  crypto::randomBytes(secret.data(), secret.size());
  run.password = "siege-";
  for (const std::uint8_t b : secret) run.password += "0123456789abcdef"[b & 15];
  run.target.user = "siege";
  run.target.password = run.password;
  com::remoting::classSocketPath(kTavrelClsid, &run.target.socketPath);

  const auto finish = [&] {
    if (ownFolder) {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
    return figures;
  };
  {
    Child reg(programBeside("tools/tavrel"), {"-RegServer"}, folder + "/register.out");
    if (reg.waitExit(60000) != 0) {
      verdict("starts", false, "tavrel -RegServer failed: " + reg.output());
      return finish();
    }
  }
  const std::string recorderDir = folder + "/recorder";
  Child recorder(programBeside("tools/zur-recorder"),
                 {"--port", "0", "--port-file", recorderDir + "/port", "--channels", "1", "--size", "64x48", "--fps",
                  "5", "--user", run.target.user, "--password", run.password, "--event-interval", "0.2",
                  "--transcript", recorderDir + "/transcript"},
                 recorderDir + "/log");
  waitUntil([&] { return (run.target.recorderPort = std::atoi(fileText(recorderDir + "/port").c_str())) > 0; },
            std::chrono::seconds(60));
  if (run.target.recorderPort <= 0) {
    verdict("starts", false, "the demo recorder did not start: " + recorder.output());
    return finish();
  }

  std::unique_ptr<Stage> stage = startStage(run);
  figures.startSeconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (!stage->failure.empty()) {
    verdict("starts", false, stage->failure);
    return finish();
  }
  baseline(run, *stage, figures);

  for (const Round& round : options.rounds) {
    // A server that went in a round is started again, so that each round is
    // judged on its own.
    if (!stage->server->running()) {
      stage.reset();
      const auto restarted = Clock::now();
      stage = startStage(run);
      figures.startSeconds = std::chrono::duration<double>(Clock::now() - restarted).count();
      if (!stage->failure.empty()) {
        verdict("starts", false, "again after a round: " + stage->failure);
        return finish();
      }
    }
    figures.rounds.push_back(attackInRound(run, round, *stage, figures));
  }

  // Once the other client goes, the server ends when idle.
  const auto ending = Clock::now();
  Child& server = *stage->server;
  const bool lived = server.running();
  stage->other->close();
  const int otherExit = stage->other->program().waitExit(60000);
  const int serverExit = lived ? server.waitExit(60000) : -1;
  figures.endSeconds = std::chrono::duration<double>(Clock::now() - ending).count();
  verdict("idles-out", lived && serverExit == 0,
          !lived           ? std::string("the server is gone")
          : serverExit < 0 ? "the server did not end within a minute of its last client (" + statusWords(otherExit) + ")"
                           : "the server ended with " + statusWords(serverExit));
  if (lived && serverExit != 0) figures.serverEnd = lastWords(server.output());
  return finish();
}

}  // namespace ks::siege
