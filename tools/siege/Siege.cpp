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
#include "tools/siege/Child.h"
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

// The log's budget as the README promises it: 300 lines and 192 KiB a
// second, the counts of what was left out written within it; warnings of
// clients within their shares may take it to twice that, never the rest.
constexpr double kLogBytesPerSecond = 192.0 * 1024;
constexpr double kLogLinesPerSecond = 300;
constexpr double kLogWarningsPastTotal = 2;
// The other client is answered within this whatever the siege does.
constexpr double kAnswerBoundMs = 2000;
// How much longer than asked a round's attack may go on for the other
// client to have its events during it.
constexpr auto kEventsWithin = std::chrono::seconds(30);
// What the server's heap may hold past what its ledger charges, and what
// memory may stay past where it began once the siege has left.
constexpr double kHeapMargin = 16 * 1024 * 1024;
// The heap past the start may pass the clients' total by this part of it.
constexpr double kHeapPastTotal = 0.10;
// How much longer than asked a round's attack may go on for its attackers
// to play every option text in turn.
constexpr auto kTurnsWithin = std::chrono::seconds(150);
// How often the server is asked what its heap holds during a round, and
// how long its first answer of a round may take.
constexpr auto kHeapEvery = std::chrono::milliseconds(500);
constexpr auto kHeapFirstAnswer = std::chrono::seconds(20);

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
constexpr double kQuarantine = 16 * 1024 * 1024;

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

}  // namespace

std::optional<HeapReading> lastHeapReading(const std::string& log) {
  static const std::string kSays = "com: memory: heap ";
  for (std::size_t at = log.rfind(kSays); at != std::string::npos; at = at ? log.rfind(kSays, at - 1) : std::string::npos) {
    const std::size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    HeapReading h;
    long long inUse = 0, fromStart = 0, ledger = 0;
    unsigned long long descriptors = 0, clients = 0;
    if (std::sscanf(line.c_str(),
                    "com: memory: heap %lld bytes in use, %lld from the start; ledger %lld bytes, %llu descriptors, "
                    "%llu clients",
                    &inUse, &fromStart, &ledger, &descriptors, &clients) == 5) {
      h.inUse = static_cast<double>(inUse);
      h.fromStart = static_cast<double>(fromStart);
      h.ledger = static_cast<double>(ledger);
      h.descriptors = descriptors;
      h.clients = clients;
      h.line = line;
      return h;
    }
    if (at == 0) break;
  }
  return std::nullopt;
}

namespace {

// Whether the process `pid` catches SIGUSR1, by which a server that says
// what its heap holds is asked; one that does not would end of it.
bool catchesUsr1(int pid) {
  std::istringstream in(fileText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (SIGUSR1 - 1)) & 1;
  return false;
}

// The end of the server's current log file, where the answer to SIGUSR1
// is written.
std::string logTail(const std::string& logFolder) {
  std::ifstream in(logFolder + "/i0.fvk.log", std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  const std::streamoff from = std::max<std::streamoff>(0, size - 512 * 1024);
  in.seekg(from);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(in.gcount()));
  return tail;
}

// Asks the server what its heap holds and waits for its answer: none from
// a server that does not say, or did not within `limit`.
std::optional<HeapReading> askHeap(int pid, const std::string& logFolder,
                                   std::chrono::milliseconds limit = std::chrono::seconds(1)) {
  if (!catchesUsr1(pid)) return std::nullopt;
  const std::optional<HeapReading> before = lastHeapReading(logTail(logFolder));
  if (::kill(pid, SIGUSR1) != 0) return std::nullopt;
  std::optional<HeapReading> now;
  for (const auto asked = Clock::now(); Clock::now() - asked < limit;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = lastHeapReading(logTail(logFolder));
    if (now && (!before || now->line != before->line)) return now;
  }
  return std::nullopt;
}

Slack slackOf(const Memory& m) { return m.sanitized ? Slack{2.0, 64} : Slack{}; }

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

// Milliseconds the main thread of the process `pid`, where the server
// serves, has been ready to run while the machine ran others: the kernel's
// run-queue wait. 0 once it is gone.
double runQueueWaitMsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ran = 0, waited = 0;
  if (!(in >> ran >> waited)) return 0;
  return static_cast<double>(waited) / 1e6;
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
      // The recorder numbers its events ("ev12"): what a road lost shows.
      if ((j.contains("page") || j.contains("event")) && j.contains("props") && j["props"].is_object()) {
        const std::string key = j["props"].value("Key", "");
        if (key.rfind("ev", 0) == 0 && key.size() > 2 && key.size() < 12 &&
            key.find_first_not_of("0123456789", 2) == std::string::npos)
          (j.contains("page") ? pageEntries_ : sinkEntries_).push_back(std::stoi(key.substr(2)));
      }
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
  // Where the numbered entries its page and its sink got stand now.
  std::pair<std::size_t, std::size_t> entriesSoFar() {
    read();
    return {pageEntries_.size(), sinkEntries_.size()};
  }
  // The entries the recorder numbered that the page or the sink missed
  // since `from` (entriesSoFar), from the last one each got before it:
  // the recorder sends every control device information for every third
  // number, which the other client does not ask for, and user-log entries
  // and alarms for the others.
  std::vector<int> entriesMissed(std::pair<std::size_t, std::size_t> from) {
    read();
    std::vector<int> missed;
    for (const auto& [got, start] : {std::pair{&pageEntries_, from.first}, std::pair{&sinkEntries_, from.second}})
      for (std::size_t i = std::max<std::size_t>(start, 1); i < got->size(); ++i)
        for (int n = (*got)[i - 1] + 1; n < (*got)[i]; ++n)
          if (n % 3 != 1) missed.push_back(n);
    return missed;
  }

  // An answer's time as the clock ran, and how much of it the server's
  // thread was kept from a processor by the machine.
  struct Answer {
    double ms = 0, starvedMs = 0;
    double serverMs() const { return ms - starvedMs; }
  };
  // Calls what the control answers at once and waits for the answer: none
  // once `limit` of the server's time has passed without it. `starvedMs`,
  // when given, says how long the server has waited for a processor so far:
  // the server is judged on the time it had, since the siege's own
  // attackers and whatever else the machine runs may take the rest; the
  // clock alone judges it otherwise, and within `kLongest` whatever it
  // waited.
  std::optional<Answer> probe(std::chrono::milliseconds limit, const std::function<double()>& starvedMs = {}) {
    constexpr auto kLongest = std::chrono::seconds(60);
    const std::uint64_t before = answers("FormatScalarTime");
    const std::size_t failedBefore = failures().size();
    const double starvedBefore = starvedMs ? starvedMs() : 0;
    const auto asked = Clock::now();
    send({"FormatScalarTime", 0});
    for (;;) {
      Answer a;
      a.ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
      a.starvedMs = starvedMs ? std::clamp(starvedMs() - starvedBefore, 0.0, a.ms) : 0;
      if (answers("FormatScalarTime") > before) return a;
      if (failures().size() > failedBefore) return std::nullopt;
      if (a.serverMs() >= static_cast<double>(limit.count()) || Clock::now() - asked >= kLongest) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  std::string outPath_;
  int fd_ = -1;
  std::unique_ptr<Child> child_;
  std::size_t offset_ = 0;
  std::string pending_;
  std::map<std::string, std::uint64_t> answers_;
  std::uint64_t pageEvents_ = 0, sinkEvents_ = 0;
  std::vector<int> pageEntries_, sinkEntries_;
  std::vector<std::string> failures_;
};

// The server's log: its files, their bytes and lines together.
struct LogState {
  std::uint64_t bytes = 0, lines = 0;
  // Of those, the lines at WARN or above.
  std::uint64_t warningBytes = 0, warningLines = 0;
  std::string text;
};

// Whether a line of the log ("12/17 03:08:00 <thread> WARN  - ...") is at
// WARN or above: its fourth field.
bool isWarning(std::string_view line) {
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = line.find(' ', at);
    if (at == std::string_view::npos) return false;
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return false;
  }
  const std::string_view level = line.substr(at, 5);
  return level == "WARN " || level == "ERROR" || level == "FATAL";
}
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
    for (std::size_t at = 0; at < t.size();) {
      const std::size_t end = std::min(t.find('\n', at), t.size());
      if (end == t.size()) break;  // a line still being written
      ++s.lines;
      if (isWarning(std::string_view(t).substr(at, end - at))) {
        ++s.warningLines;
        s.warningBytes += end + 1 - at;
      }
      at = end + 1;
    }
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
                "the asking client alone: slowest answer %.0f ms (under a siege, the bound is %.0f ms); log %.0f "
                "bytes a second\nstarting took %.1f s, ending %.1f s\n",
                idleSlowestMs, answerBoundMs, idleLogBytesPerSecond, startSeconds, endSeconds);
  out << line;
  for (const RoundFigures& r : rounds) {
    std::snprintf(line, sizeof line,
                  "%s: %.1f s of attack, then %.1f s until memory was back and events came\n"
                  "  memory: %.1f MiB at the start, %.1f MiB at the most (bound %.1f MiB), %.1f MiB after\n"
                  "  the asking client: slowest answer %.0f ms of the server's time, %.0f ms as the clock ran; "
                  "%" PRIu64 " answers; the other client: %" PRIu64 " events\n"
                  "  the server's processor time: %.1f s; log: %.0f bytes and %.1f lines a second\n",
                  r.name.c_str(), r.seconds, r.settleSeconds, r.startMiB, r.peakMiB, r.boundMiB, r.afterMiB,
                  r.slowestMs, r.slowestClockMs, r.answers, r.otherEvents, r.serverCpuSeconds, r.logBytesPerSecond,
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
  // A second client of the same program that holds nothing but its Tavrel
  // and only asks: the server's answers are timed by it. The other client
  // reads each event's properties call by call, each waiting its turn on a
  // busy server, and a call of its own waits behind the events it has yet
  // to read: timed there, a call measures how the client keeps up with its
  // events, not how soon the server answers.
  std::unique_ptr<OtherClient> asker;
  // The server's memory once the other client had its control, and its
  // log's first line then.
  std::uint64_t start = 0;
  std::string firstLine;
  Slack slack;
  // What its heap held then, by its own count, when it says.
  std::optional<HeapReading> heapStart;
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
  // Host names under never.invalid are looked up as from a name server
  // that never answers (tools/siege/NeverResolves.cpp).
  std::map<std::string, std::string> environment;
  if (const std::string never = programBeside("lib/libsiege-never-resolves.so"); fs::exists(never))
    environment["LD_PRELOAD"] = never;
  stage->server = std::make_unique<Child>(programBeside("tools/tavrel"), std::vector<std::string>{},
                                          run.folder + "/tavrel-" + n + ".out", "/dev/null", environment);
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
  stage->asker = std::make_unique<OtherClient>(run.folder, "asker-" + n);
  if (!stage->asker->probe(std::chrono::seconds(60))) {
    stage->failure = "the asking client got no answer before the siege: " + stage->asker->program().output();
    return stage;
  }
  const LogState log = logOf(run.logFolder);
  stage->firstLine = log.text.substr(0, log.text.find('\n'));
  const Memory m = memoryOf(stage->server->pid());
  stage->start = m.bytes;
  stage->slack = slackOf(m);
  stage->heapStart = askHeap(stage->server->pid(), run.logFolder, kHeapFirstAnswer);
  return stage;
}

// The other client's calls to the server that serves it alone: its slowest
// answer, and the log's bytes a second meanwhile.
void baseline(Run& run, Stage& stage, SiegeFigures& figures) {
  const LogState before = logOf(run.logFolder);
  const auto from = Clock::now();
  for (int i = 0; i < run.options.baselineCalls; ++i)
    if (const std::optional<OtherClient::Answer> a = stage.asker->probe(std::chrono::seconds(60)))
      figures.idleSlowestMs = std::max(figures.idleSlowestMs, a->ms);
  figures.idleLogBytesPerSecond = static_cast<double>(logOf(run.logFolder).bytes - before.bytes) /
                                  std::chrono::duration<double>(Clock::now() - from).count();
  // What the issues promise a client whatever others do: the idle answer
  // is reported beside it, not a measure of it.
  figures.answerBoundMs = kAnswerBoundMs;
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
  OtherClient& asker = *stage.asker;
  const double answerBoundMs = figures.answerBoundMs;
  // A client kept waiting from the attack's first moment to its last is
  // seen when the attack lasts longer than the bound of its answers.
  const auto seconds =
      std::max<std::chrono::seconds>(round.seconds, std::chrono::seconds(static_cast<long>(answerBoundMs / 1000) + 2));
  const int pid = server.pid();

  // Memory, watched throughout: a server past twice its bound is ended, so
  // that a siege of a server without its bounds takes no machine with it.
  // Its memory stays under what its clients may make it hold plus what it
  // held as the round began: what an earlier round left is that round's
  // memory-back verdict.
  const std::uint64_t start = memoryOf(pid).bytes;
  r.startMiB = static_cast<double>(start) / kMiB;
  const double bound = static_cast<double>(start) +
                       stage.slack.totalFactor * static_cast<double>(run.totalBytes) + stage.slack.mib * kMiB;
  r.boundMiB = bound / kMiB;
  std::atomic<std::uint64_t> peak{start};
  std::atomic<bool> watching{true}, ended{false};
  // The heap by the server's own count, against what its ledger charges:
  // what the round is judged by, so waited for as long as a loaded machine
  // may keep a busy server from its loop.
  const std::optional<HeapReading> heapStart = askHeap(pid, run.logFolder, kHeapFirstAnswer);
  // The attacks that play option words in turns, each with turns of its
  // own: what they held when the heap was at its worst names the road.
  std::map<Attack, Target> targets;
  std::vector<std::shared_ptr<WordTurns>> turns;
  for (const Attack a : round.attacks) {
    Target& t = targets.emplace(a, run.target).first->second;
    t.turns = WordTurns::of(a, std::max(options.attackers, attackersFor(a, run.target.answers.size())),
                            run.target.answers.size());
    if (t.turns) turns.push_back(t.turns);
  }
  using Held = std::vector<std::pair<std::string, std::string>>;
  const auto heldNow = [&] {
    Held held;
    for (const auto& t : turns)
      for (auto& h : t->held()) held.push_back(std::move(h));
    return held;
  };
  const auto heldWords = [](const Held& held) {
    std::string said;
    for (const auto& [turn, answers] : held) said += (said.empty() ? "" : "; ") + turn + " on " + answers;
    return said;
  };
  const auto turnsOver = [&] { return std::all_of(turns.begin(), turns.end(), [](const auto& t) { return t->over(); }); };
  std::mutex heapMutex;
  std::optional<HeapReading> heapPeak, heapWorst;
  std::string heldAtWorst, heldAtEnd;
  // The most past the ledger while each turn's opens were held.
  std::map<std::string, double> pastByTurn;
  const auto weigh = [&](const HeapReading& h) {
    const Held held = heldNow();
    const std::lock_guard<std::mutex> lock(heapMutex);
    if (!heapPeak || h.inUse > heapPeak->inUse) heapPeak = h;
    if (!heapWorst || h.fromStart - h.ledger > heapWorst->fromStart - heapWorst->ledger) {
      heapWorst = h;
      heldAtWorst = heldWords(held);
    }
    // Told to the turn in play: what an earlier turn's opens left behind
    // shows in the turns after it too.
    if (!held.empty()) {
      double& past = pastByTurn[held.back().first];
      past = std::max(past, h.fromStart - h.ledger);
    }
  };
  if (heapStart) weigh(*heapStart);
  std::thread watcher([&] {
    auto asked = Clock::now();
    while (watching) {
      const std::uint64_t now = memoryOf(pid).bytes;
      if (now > peak) peak = now;
      if (static_cast<double>(now) > 2 * bound && !ended.exchange(true)) {
        ::kill(pid, SIGKILL);
        const std::string held = heldWords(heldNow());
        const std::lock_guard<std::mutex> lock(heapMutex);
        heldAtEnd = held;
      }
      if (heapStart && Clock::now() - asked >= kHeapEvery) {
        asked = Clock::now();
        if (const std::optional<HeapReading> h = askHeap(pid, run.logFolder)) weigh(*h);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const std::uint64_t pageBefore = other.pageEvents(), sinkBefore = other.sinkEvents();
  const std::pair<std::size_t, std::size_t> entriesBefore = other.entriesSoFar();
  const LogState logBefore = logOf(run.logFolder);
  Findings findings;
  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;
  for (const Attack a : round.attacks)
    for (int i = 0; i < std::max(options.attackers, attackersFor(a, run.target.answers.size())); ++i)
      attackers.emplace_back([&, a, i] { runAttack(a, i, targets.at(a), stop, findings); });
  const auto began = Clock::now();
  const double cpuBefore = cpuSecondsOf(pid);
  std::uint64_t unanswered = 0;
  const auto serverStarvedMs = [pid] { return runQueueWaitMsOf(pid); };
  // The attack goes on until the other client has had events to its page
  // and its sink as well: it reads each event call by call, so a loaded
  // machine may take it most of a short round to take in one. A server
  // that holds events back while it is attacked keeps them back until the
  // limit. It goes on, too, until every option text has had its turn.
  const auto eventsCame = [&] { return other.pageEvents() > pageBefore && other.sinkEvents() > sinkBefore; };
  const auto attacking = [&] {
    const auto elapsed = Clock::now() - began;
    return elapsed < seconds || (!eventsCame() && elapsed < seconds + kEventsWithin) ||
           (!turnsOver() && elapsed < seconds + kTurnsWithin);
  };
  while (attacking() && server.running()) {
    const std::optional<OtherClient::Answer> a =
        asker.probe(std::chrono::milliseconds(static_cast<long>(answerBoundMs)), serverStarvedMs);
    if (a) {
      r.slowestMs = std::max(r.slowestMs, a->serverMs());
      r.slowestClockMs = std::max(r.slowestClockMs, a->ms);
      ++r.answers;
    } else {
      ++unanswered;
      r.slowestMs = std::max(r.slowestMs, answerBoundMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::uint64_t pageDuring = other.pageEvents() - pageBefore, sinkDuring = other.sinkEvents() - sinkBefore;
  std::string turnsPlayed;
  for (const auto& t : turns) {
    turnsPlayed += (turnsPlayed.empty() ? "" : "; ") + t->method() + ": " + std::to_string(t->played()) + " of " +
                   std::to_string(t->turns()) + " turns played";
  }
  // A server that went took what it took before it went; its count is gone.
  r.serverCpuSeconds = std::max(0.0, cpuSecondsOf(pid) - cpuBefore);
  stop = true;
  for (std::thread& t : attackers) t.join();
  const auto stopped = Clock::now();
  r.seconds = std::chrono::duration<double>(stopped - began).count();
  r.findings = findings.report();
  r.otherEvents = pageDuring + sinkDuring;
  const bool livedThrough = server.running();

  // Once the attackers have left, what they made goes and memory goes back
  // to what the server held before any round, within a fixed margin on
  // either build: a sanitized server keeps its quarantine besides, and is
  // told to give what it freed to the system often. A server that says
  // what its heap holds has its heap back too; a sanitized one is judged by
  // its heap alone, for its anonymous memory holds the sanitizer's caches
  // of each thread as well, which its allocator keeps at its own pace.
  const bool sanitized = stage.slack.totalFactor > 1.0;
  const double backBound = static_cast<double>(stage.start) + kHeapMargin + (sanitized ? kQuarantine : 0);
  const bool heapSays = heapStart.has_value();
  const bool heapAlone = sanitized && heapSays && stage.heapStart;
  const double heapBackBound = (stage.heapStart ? stage.heapStart->inUse : 0) + kHeapMargin;
  std::uint64_t after = 0;
  std::optional<HeapReading> heapAfter;
  const bool back = waitUntil(
                        [&] {
                          after = memoryOf(pid).bytes;
                          if (!server.running()) return true;
                          if (!heapAlone && static_cast<double>(after) > backBound) return false;
                          if (!heapSays || !stage.heapStart) return true;
                          heapAfter = askHeap(pid, run.logFolder);
                          return heapAfter && heapAfter->inUse <= heapBackBound;
                        },
                        std::chrono::seconds(60), std::chrono::milliseconds(200)) &&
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
  // A server that went (or was ended) gave nothing back.
  const bool backHeld = back && server.running() && !ended && after > 0;
  r.peakMiB = static_cast<double>(peak.load()) / kMiB;
  r.afterMiB = static_cast<double>(after) / kMiB;
  r.heapSaid = heapSays;
  if (heapSays) {
    r.heapStartMiB = heapStart->inUse / kMiB;
    r.heapPeakMiB = heapPeak->inUse / kMiB;
    r.unchargedMiB = (heapWorst->fromStart - heapWorst->ledger) / kMiB;
    r.heldAtWorst = heldAtWorst;
    for (const auto& [turn, past] : pastByTurn)
      if (past > kHeapMargin) r.turnsPast += (r.turnsPast.empty() ? "" : "; ") + turn + " (" + mib(past) + ")";
    r.ledgerAtUnchargedMiB = heapWorst->ledger / kMiB;
    r.heapAfterMiB = heapAfter ? heapAfter->inUse / kMiB : 0;
  }
  r.entriesMissed = other.entriesMissed(entriesBefore);
  const LogState logAfter = logOf(run.logFolder);
  const std::uint64_t logBytes = logAfter.bytes - std::min(logAfter.bytes, logBefore.bytes);
  const std::uint64_t logLines = logAfter.lines - std::min(logAfter.lines, logBefore.lines);
  r.logBytesPerSecond = static_cast<double>(logBytes) / r.seconds;
  r.logLinesPerSecond = static_cast<double>(logLines) / r.seconds;

  if (heapSays) {
    // The ledger says who pays, the heap how much is held: what the heap
    // holds past the server's start and not charged is a road the ledger
    // misses, whatever the road.
    const double heapBound = heapStart->inUse + (1 + kHeapPastTotal) * static_cast<double>(run.totalBytes);
    char said[400];
    std::snprintf(said, sizeof said,
                  "its heap held %.1f MiB at the most (bound %.1f MiB: %.1f as the round began and %.1f its clients "
                  "may make it hold, and a tenth), at worst %.1f MiB past what its ledger charged (%.1f MiB; "
                  "margin %.0f MiB); its anonymous memory %.1f MiB at the most",
                  r.heapPeakMiB, heapBound / kMiB, r.heapStartMiB, static_cast<double>(run.totalBytes) / kMiB,
                  r.unchargedMiB, r.ledgerAtUnchargedMiB, kHeapMargin / kMiB, r.peakMiB);
    // A road the ledger misses is named by what the attackers held then.
    verdict("memory", !ended && heapPeak->inUse <= heapBound && r.unchargedMiB * kMiB <= kHeapMargin,
            said + (r.heldAtWorst.empty() ? std::string() : "; at that worst the attackers held " + r.heldAtWorst) +
                (r.turnsPast.empty() ? std::string() : "; past the margin while they held " + r.turnsPast) +
                (ended ? "; the siege ended the server past twice its memory bound" +
                             (heldAtEnd.empty() ? std::string() : ", the attackers holding " + heldAtEnd)
                       : ""));
  } else {
    verdict("memory", r.peakMiB <= r.boundMiB,
            mib(static_cast<double>(peak.load())) + " at the most, bound " + mib(bound) + " (" + mib(start) +
                " as the round began and " + mib(static_cast<double>(run.totalBytes)) +
                " its clients may make it hold; judged by its anonymous memory: the server says nothing of its "
                "heap)");
  }
  std::string failed;
  for (const std::string& f : asker.failures()) failed += (failed.empty() ? " (" : ", ") + f;
  verdict("answers", unanswered == 0 && r.slowestMs <= answerBoundMs,
          std::to_string(r.answers) + " answers, the slowest in " + std::to_string(static_cast<int>(r.slowestMs)) +
              " ms of the server's time (the slowest as the clock ran: " +
              std::to_string(static_cast<int>(r.slowestClockMs)) + " ms, the rest with the server's thread kept "
              "from a processor by the machine); " + std::to_string(unanswered) + " calls not answered within " +
              std::to_string(static_cast<int>(answerBoundMs)) + " ms" + (failed.empty() ? "" : failed + ")"));
  std::string missed;
  for (std::size_t i = 0; i < r.entriesMissed.size() && i < 8; ++i) missed += " ev" + std::to_string(r.entriesMissed[i]);
  verdict("events", pageDuring > 0 && sinkDuring > 0 && eventsAfter && r.entriesMissed.empty(),
          std::to_string(pageDuring) + " events to its page and " + std::to_string(sinkDuring) +
              " to its sink during the round; " + (eventsAfter ? "events after it" : "no event after it") + "; " +
              (r.entriesMissed.empty() ? std::string("none of the recorder's entries missed")
                                       : std::to_string(r.entriesMissed.size()) + " of the recorder's entries missed:" +
                                             missed));
  // Its bytes and lines a second over the attack, and one more second for
  // the counts of what was left out.
  const double logBytesBound = kLogBytesPerSecond * (r.seconds + 1);
  const double logLinesBound = kLogLinesPerSecond * (r.seconds + 1);
  const std::uint64_t warningBytes = logAfter.warningBytes - std::min(logAfter.warningBytes, logBefore.warningBytes);
  const std::uint64_t warningLines = logAfter.warningLines - std::min(logAfter.warningLines, logBefore.warningLines);
  const std::uint64_t restBytes = logBytes - std::min(logBytes, warningBytes);
  const std::uint64_t restLines = logLines - std::min(logLines, warningLines);
  const bool firstStays = logAfter.text.find(stage.firstLine) != std::string::npos;
  const auto whole = [](double d) { return std::to_string(static_cast<std::uint64_t>(d)); };
  verdict("log", firstStays && static_cast<double>(restBytes) <= logBytesBound &&
                     static_cast<double>(restLines) <= logLinesBound &&
                     static_cast<double>(logBytes) <= kLogWarningsPastTotal * logBytesBound &&
                     static_cast<double>(logLines) <= kLogWarningsPastTotal * logLinesBound,
          std::to_string(restBytes) + " bytes (budget " + whole(logBytesBound) + ") and " +
              std::to_string(restLines) + " lines (budget " + whole(logLinesBound) + ") below WARN; with " +
              std::to_string(warningLines) + " warnings, " + std::to_string(logBytes) + " bytes (budget " +
              whole(kLogWarningsPastTotal * logBytesBound) + ") and " + std::to_string(logLines) + " lines (budget " +
              whole(kLogWarningsPastTotal * logLinesBound) + "); its first line " +
              (firstStays ? "stays" : "is gone"));
  verdict("memory-back", backHeld,
          !server.running() ? std::string("the server is gone")
                            : mib(static_cast<double>(after)) + " after the round, " +
                                  (heapAlone ? std::string("not judged") : "bound " + mib(backBound)) + " (" +
                                  mib(static_cast<double>(stage.start)) + " before any round)" +
                                  (!heapSays || !stage.heapStart
                                       ? std::string()
                                       : "; its heap " + (heapAfter ? mib(heapAfter->inUse) : std::string("unsaid")) +
                                             ", bound " + mib(heapBackBound)));
  if (!turns.empty())
    verdict("turns", turnsOver(), turnsPlayed + (turnsOver() ? "" : " within " + std::to_string(kTurnsWithin.count()) +
                                                                        " s more than the round's own"));
  verdict("faults", findings.faults() == 0,
          findings.faults() == 0 ? std::string("the attackers saw the server do nothing it should not")
                                 : std::to_string(findings.faults()) + " things the server should not have done (above)");
  const bool lives = server.running();
  std::string said = "the server served the round and lived on after it";
  if (!lives) {
    said = std::string(ended ? "the siege ended the server past twice its memory bound"
                             : "the server went " + std::string(livedThrough ? "after" : "during") + " the round") +
           ": " + statusWords(server.waitExit(0));
    r.serverEnd = lastWords(server.output());
    // A server whose last client went ends, as it should: then the other
    // client is the one that went.
    for (auto [client, who] : {std::pair{&other, "the other client"}, std::pair{&asker, "the asking client"}}) {
      if (!client->program().running())
        said += std::string("; ") + who + " went before it, with " + statusWords(client->program().waitExit(0)) +
                lastWords(client->program().output());
      else if (!client->failures().empty())
        said += std::string("; ") + who + "'s calls had failed with " + client->failures().back();
    }
  }
  verdict("lives", lives, said);
  return r;
}

// One line for a round once it is over: its figures and its verdicts.
std::string roundLine(const RoundFigures& r, const std::vector<Verdict>& verdicts) {
  char line[400];
  std::snprintf(line, sizeof line, "%s: %.1f s; memory %.1f of %.1f MiB", r.name.c_str(), r.seconds, r.peakMiB,
                r.boundMiB);
  std::string out = line;
  if (r.heapSaid) {
    std::snprintf(line, sizeof line, ", heap %.1f MiB, %.1f past its ledger", r.heapPeakMiB, r.unchargedMiB);
    out += line;
  }
  std::snprintf(line, sizeof line, "; slowest answer %.0f ms; log %.0f lines a second;", r.slowestMs,
                r.logLinesPerSecond);
  out += line;
  const std::string prefix = r.name + ":";
  for (const Verdict& v : verdicts)
    if (v.name.rfind(prefix, 0) == 0) out += " " + v.name.substr(prefix.size()) + (v.held ? " held" : " FAILED");
  return out;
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
  // The run's files are the user's alone, in folders no one else may put
  // anything in.
  for (const char* sub : {"run", "data", "recorder", "hostile"}) {
    std::string error;
    if (!win::makePrivateFolders(folder + "/" + sub, error)) {
      verdict("starts", false, "the folder " + folder + "/" + sub + " cannot be made: " + error);
      return figures;
    }
  }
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
  // The recorders and the attacker processes take the account from the
  // environment, never from a command line.
  ::setenv("ZUR_RECORDER_USER", run.target.user.c_str(), 1);
  ::setenv("ZUR_RECORDER_PASSWORD", run.password.c_str(), 1);
  com::remoting::classSocketPath(kTavrelClsid, &run.target.socketPath);
  run.target.folder = folder;
  run.target.attackerProgram = programBeside("tools/tavrel-siege");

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
                  "5", "--event-interval", "0.2", "--transcript", recorderDir + "/transcript"},
                 recorderDir + "/log");
  // The hostile recorder, when a round attacks through it: pictures of
  // 3840 x 2160 on its first channel, a record that runs on for gigabytes
  // on its second, and events fast, for the objects they lend.
  const bool hostileWanted = std::any_of(options.rounds.begin(), options.rounds.end(), [](const Round& r) {
    return std::any_of(r.attacks.begin(), r.attacks.end(), [](Attack a) {
      return a == Attack::Hostile || a == Attack::Lent || a == Attack::Processes;
    });
  });
  // A recorder for each of the demo recorder's media answers, when a round
  // plays them: pictures of 3840 x 2160, far larger than the account lets a
  // page's players keep, on one channel whose every stream gives the answer
  // from its start.
  const bool answersWanted = std::any_of(options.rounds.begin(), options.rounds.end(), [](const Round& r) {
    return std::any_of(r.attacks.begin(), r.attacks.end(),
                       [](Attack a) { return a == Attack::Players || a == Attack::Consoles; });
  });
  std::vector<std::unique_ptr<Child>> answerRecorders;
  if (answersWanted)
    for (const std::string& answer : options.answers.empty() ? mediaAnswers() : options.answers) {
      const std::string dir = folder + "/answers/" + answer;
      std::string error;
      if (!win::makePrivateFolders(dir, error)) {
        verdict("starts", false, "the folder " + dir + " cannot be made: " + error);
        return finish();
      }
      answerRecorders.push_back(std::make_unique<Child>(
          programBeside("tools/zur-recorder"),
          std::vector<std::string>{"--port", "0", "--port-file", dir + "/port", "--channels", "1", "--size",
                                   "3840x2160", "--fps", "5", "--clip-seconds", "1", "--event-interval", "0",
                                   "--max-connections", "64", "--hostile", answer + "@0", "--hostile-channel", "1"},
          dir + "/log"));
      run.target.answers.push_back({answer, 0});
    }
  const std::string hostileDir = folder + "/hostile";
  std::unique_ptr<Child> hostile;
  if (hostileWanted)
    hostile = std::make_unique<Child>(
        programBeside("tools/zur-recorder"),
        std::vector<std::string>{"--port", "0", "--port-file", hostileDir + "/port", "--channels", "2", "--size",
                                 "3840x2160", "--fps", "5", "--clip-seconds", "1", "--event-interval", "0.02",
                                 "--hostile", "huge-body@0.5", "--hostile-channel", "2"},
        hostileDir + "/log");
  waitUntil(
      [&] {
        run.target.recorderPort = std::atoi(fileText(recorderDir + "/port").c_str());
        if (hostile) run.target.hostilePort = std::atoi(fileText(hostileDir + "/port").c_str());
        bool answersUp = true;
        for (std::size_t k = 0; k < answerRecorders.size(); ++k) {
          AnswerRecorder& a = run.target.answers[k];
          a.port = std::atoi(fileText(folder + "/answers/" + a.answer + "/port").c_str());
          answersUp = answersUp && (a.port > 0 || !answerRecorders[k]->running());
        }
        return run.target.recorderPort > 0 && (!hostile || run.target.hostilePort > 0 || !hostile->running()) &&
               answersUp;
      },
      std::chrono::seconds(120));
  if (run.target.recorderPort <= 0) {
    verdict("starts", false, "the demo recorder did not start: " + recorder.output());
    return finish();
  }
  if (hostile && run.target.hostilePort <= 0) {
    verdict("starts", false, "the hostile recorder did not start: " + hostile->output());
    return finish();
  }
  for (std::size_t k = 0; k < answerRecorders.size(); ++k)
    if (run.target.answers[k].port <= 0) {
      verdict("starts", false,
              "the recorder of " + run.target.answers[k].answer + " did not start: " + answerRecorders[k]->output());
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
    if (options.say) options.say(roundLine(figures.rounds.back(), figures.verdicts));
  }

  // Once the other client goes, the server ends when idle.
  const auto ending = Clock::now();
  Child& server = *stage->server;
  const bool lived = server.running();
  stage->other->close();
  stage->asker->close();
  const int otherExit = stage->other->program().waitExit(60000);
  stage->asker->program().waitExit(60000);
  const int serverExit = lived ? server.waitExit(60000) : -1;
  figures.endSeconds = std::chrono::duration<double>(Clock::now() - ending).count();
  verdict("idles-out", lived && serverExit == 0,
          !lived           ? std::string("the server is gone")
          : serverExit < 0 ? "the server did not end within a minute of its last client (" + statusWords(otherExit) + ")"
                           : "the server ended with " + statusWords(serverExit));
  if (lived && serverExit != 0) figures.serverEnd = lastWords(server.output());
  return finish();
}

int runAttackerProcess(Attack attack, int index, int recorderPort, int hostilePort, const std::string& stopFile) {
  Target target;
  target.recorderPort = recorderPort;
  target.hostilePort = hostilePort;
  const char* user = ::getenv("ZUR_RECORDER_USER");
  const char* password = ::getenv("ZUR_RECORDER_PASSWORD");
  target.user = user ? user : "";
  target.password = password ? password : "";
  com::remoting::classSocketPath(kTavrelClsid, &target.socketPath);
  Findings findings;
  std::atomic<bool> stop{false};
  const pid_t siege = ::getppid();
  std::thread attacker([&] { runAttack(attack, index, target, stop, findings); });
  // Told to stop, or left behind by a siege that went.
  while (::access(stopFile.c_str(), F_OK) != 0 && ::getppid() == siege)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  attacker.join();
  std::printf("%s\n", findings.toJson().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace ks::siege
