// Starting programs and keeping one running: the InvokeProcess tag, the
// ProcessAgent's endpoints and its process monitor. The children are this
// test program itself in a child mode (below), and the script runner for the
// whole road.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kscore/execution/Apartment.h"
#include "kscore/protocols/XmlShell.h"
#include "platform/process/Process.h"
#include "qcfloader/services/ProcessAgentSvc.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "qcfloader/tests/services/ProcessChildModes.h"
#include "qcfloader/tests/socket/SocketTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using ltest::exec;
using stest::pumpFor;

// The children are fresh starts of this large, sanitized program, which take
// a second or more each on a loaded machine; waits on them get room for that.
bool pumpUntil(const std::function<bool()>& done) { return stest::pumpUntil(done, 30000); }
using Strings = std::vector<std::string>;

// ---- The children: the small child program, or this program itself when a
// test is about starting "this program" ("<program> --proc-child MODE ...",
// which never reaches the tests).

std::int64_t monotonicMs() {
  // The monotonic clock does not jump when the wall clock is set, so differences are real elapsed
  // time. For example, 2 s and 345678901 ns give 2345.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// This initializer runs before main(), so a start with --proc-child does its work and leaves
// through _exit() without reaching the tests, static destructors or exit handlers. Because it runs
// during static initialization, a child mode cannot count on statics of other source files being
// constructed. In a normal start it puts this process's id into the environment, which the
// children inherit.
const bool kIsChild = [] {
  const Strings args = proctest::ownArgs();
  if (args.size() > 1 && args[1] == "--proc-child") ::_exit(proctest::runChild(args));
  ::setenv(proctest::kParentVariable, std::to_string(::getpid()).c_str(), 1);
  return false;
}();

// ---- Helpers of the tests

struct ChildRun {
  int pid = 0;
  // The time the child itself reported, in milliseconds. The tests use the difference between two
  // runs, never the value alone.
  std::int64_t t = 0;
  // True when the child reports that it leads a session of its own, which is what Detached='Y' is
  // expected to cause.
  bool ownSession = false;
  Strings args;
};

// The runs a child file records, in order.
std::vector<ChildRun> runsIn(const std::string& file) {
  // A file that does not exist yet gives no runs, so callers can poll it while the child is still
  // starting.
  std::ifstream in(file);
  std::vector<ChildRun> runs;
  std::string line;
  while (std::getline(in, line)) {
    // A record looks like "run pid=12 t=3456 own-session=1" followed by the arguments, each
    // preceded by the byte 0x1f. That byte lets arguments hold blanks, quotes and backslashes
    // unescaped. Text before the marker is skipped, and lines without it are ignored, so a child
    // may write other lines to the same file.
    const auto at = line.find("run pid=");
    if (at == std::string::npos) continue;
    std::stringstream fields(line.substr(at));
    std::string piece;
    ChildRun r;
    std::getline(fields, piece, '\x1f');
    std::sscanf(piece.c_str(), "run pid=%d t=%ld own-session=", &r.pid, &r.t);
    r.ownSession = piece.ends_with("own-session=1");
    while (std::getline(fields, piece, '\x1f')) r.args.push_back(piece);
    // getline() yields nothing after a final separator, so an empty last argument would be lost.
    // With the arguments "a" and "" the line ends in the separator, the loop finds just "a", and
    // this adds the "".
    if (line.back() == '\x1f') r.args.push_back("");
    runs.push_back(r);
  }
  return runs;
}

// A file that cannot be opened gives an empty string. Reading goes on to the end of the stream
// without asking for the size, so it also works for /proc files, which report a size of 0.
std::string contentOf(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// three times in "aaaa".
int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Each input character is translated once, so the "&" of an entity just written is not escaped
// again: "<&>" becomes "&lt;&amp;&gt;". Both kinds of quotes are covered because the tests use
// single-quoted and double-quoted attributes.
std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string argsXml(const Strings& args) {
  std::string xml;
  for (const std::string& a : args) xml += "<Arg Value=\"" + xmlEscaped(a) + "\"/>";
  return xml;
}

// The path of the running test program. Helper programs are located from the part before its last
// slash, so they must be installed relative to it.
std::string self() { return win::GetModuleFileName(); }

// Children of this process that have ended and not been reaped.
std::vector<int> zombieChildren() {
  std::vector<int> zombies;
  DIR* proc = ::opendir("/proc");
  if (!proc) return zombies;
  while (dirent* e = ::readdir(proc)) {
    // Processes are the entries of /proc whose names are numbers. One may end between the listing
    // and the read; its text is then empty and the entry is skipped below.
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    const std::string stat = contentOf(std::string("/proc/") + e->d_name + "/stat");
    // The command name stands in parentheses and may itself hold blanks or ")", so the fields are
    // read after the last ")". For "42 (a) b) Z 7" that gives state Z and parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
      zombies.push_back(std::atoi(e->d_name));
  }
  ::closedir(proc);
  return zombies;
}

// Waits (pumping where a loop runs) until no child of ours is a zombie.
bool noZombieRemains(bool pump) {
  // 500 rounds of about 10 ms allow some five seconds. Inside a loader the wait has to pump, so
  // that the loop can go on noticing ended children; outside there is no loop and it just sleeps.
  for (int i = 0; i < 500; ++i) {
    if (zombieChildren().empty()) return true;
    if (pump)
      pumpFor(10);
    else
      ::usleep(10000);
  }
  return false;
}

// Signal 0 delivers nothing and just checks that the process exists. A zombie still exists, so
// this becomes true after the child has been reaped, not merely when it has ended.
bool processGone(int pid) { return ::kill(pid, 0) != 0; }

using test::TempDir;

// When the kernel started the process, in ms since boot (to its clock tick),
// or -1: a start seen by polling can be late by however long the machine
// took to let the test look.
std::int64_t startedMs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping two characters passes the ")" and the blank, so the first field read is the state,
  // the third of the line.
  std::stringstream fields(stat.substr(close + 2));
  std::string field;
  // Field 22 of the whole line is the 20th after the command's ")".
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  // The value counts clock ticks: at 100 ticks a second, 12345 becomes 123450 ms. If the line had
  // fewer than 20 fields the stream has failed and the result is -1.
  return fields ? std::stoll(field) * 1000 / ::sysconf(_SC_CLK_TCK) : -1;
}

// ---- InvokeProcess

TEST(InvokeProcess, HandsEveryArgumentToTheProgramUnchangedAndLeavesNoZombie) {
  TempDir dir;
  // A program whose folder holds a blank, named as scripts name paths.
  const std::string folder = dir.path("dir with space");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // A link is enough, since it is the --proc-child argument and not the program's name that
  // selects the child mode.
  ASSERT_EQ(::symlink(self().c_str(), (folder + "/child").c_str()), 0);

  // These values are ones that quoting, splitting or XML parsing could change: blanks, backslashes
  // before a letter and at the very end, quotes, an empty argument in the middle, and markup
  // characters.
  const Strings tricky = {"plain",      "two words", "C:\\dir\\file", "with space\\and backslash",
                          "say \"hi\"", "",          "<&>",           "trailing\\"};
  struct Case {
    const char* name;
    std::string attributes;
    std::string program;  // as started and logged
    Strings args;
    bool detached;
  };
  // The last case names its program with a backslash before "child" but expects a forward slash in
  // the started path, so the conversion is checked along with the blank in the folder name.
  const std::vector<Case> cases = {
      {"self", "Self='Y'", self(), tricky, false},
      {"executable", "Executable='" + xmlEscaped(self()) + "'", self(), {"one"}, false},
      {"backslash path, detached",
       "Executable='" + xmlEscaped(folder) + "\\child' Detached='Y'",
       folder + "/child",
       {"x y"},
       true},
  };
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              for (const Case& k : cases) {
                SCOPED_TRACE(k.name);
                const std::string out = dir.path(std::string(k.name) + ".out");
                Strings args = {"--proc-child", "record", out};
                // The child consumes the first three arguments itself and records the rest, which
                // is why the recorded ones are compared with k.args and the logged command line
                // with the full list.
                args.insert(args.end(), k.args.begin(), k.args.end());
                exec(c, "<InvokeProcess " + k.attributes + ">" + argsXml(args) + "</InvokeProcess>");
                ASSERT_TRUE(pumpUntil([&] { return runsIn(out).size() == 1; })) << contentOf(out);
                const ChildRun run = runsIn(out).front();
                EXPECT_EQ(run.args, k.args);
                EXPECT_EQ(run.ownSession, k.detached);
                Strings argv = {k.program};
                argv.insert(argv.end(), args.begin(), args.end());
                EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "InvokeProcess: " + win::FormatCommandLine(argv)));
              }
              // A program that is not there: logged, and the script goes on.
              exec(c, "<InvokeProcess Executable='/nonexistent/program'><Arg Value='a'/></InvokeProcess>");
              EXPECT_TRUE(logs.contains(
                  log4cplus::INFO_LOG_LEVEL,
                  "<InvokeProcess Executable='/nonexistent/program'><Arg Value='a'/></InvokeProcess> failed"));
              // The captured log covers the whole run, so one match also proves that none of the
              // successful starts was reported as failed.
              EXPECT_EQ(logs.count(log4cplus::INFO_LOG_LEVEL, " failed"), 1);
              EXPECT_TRUE(noZombieRemains(true));
            }),
            0);
}

// ---- The process monitor

const char kAgent[] = R"(<CreateService Class="ProcessAgent" Name="PA"/>
  <OpenShell Name="Agent"><Connect Service="PA" Endpoint="Ctrl"/></OpenShell>
  <OpenShell Name="Child"><Connect Service="PA" Endpoint="PACtrlChild"/></OpenShell>
  <OpenShell Name="Spare"><Connect Service="PA" Endpoint="PACtrlSpare"/></OpenShell>)";

// The agent "PA", its children's shells "Child" and "Spare" on the pins "PA"
// and "Spare" of the server "S", whose listener "L" is `listenTo`.
void openAgent(QcfLoaderCtrl& c, const std::string& listenTo = "<ListenTo Port='0' Name='L'/>") {
  // The shells are opened first because the server's BindInbound tags refer to them by name. Port
  // 0 lets the system choose a free port; tests that need the number ask socketServerPort() for
  // it.
  exec(c, kAgent);
  exec(c, "<OpenSocketServer Name='S'>" + listenTo +
              "<BindInbound Shell='Child' Pin='PA'/><BindInbound Shell='Spare' Pin='Spare'/></OpenSocketServer>");
}

// An error raised by the agent comes back through exec() to the caller, which the test of unknown
// monitors relies on.
void toAgent(QcfLoaderCtrl& c, const std::string& xml) { exec(c, "<Sendto Shell='Agent'>" + xml + "</Sendto>"); }

// An OpenProcessMonitor of the small child program in a child mode on "PACtrlChild".
std::string monitorXml(const std::string& attributes, const Strings& childArgs, const std::string& body,
                       const std::string& endpoint = "PACtrlChild") {
  // The child sees --proc-child, then its mode, then the mode's own arguments. Placeholders such
  // as {port} are written without a dollar sign, so the loader's ${...} tokens leave them alone
  // and the monitor fills them in. The 20 ms CheckInterval keeps the monitor's own reaction time
  // small against the delays the tests measure.
  Strings args = {"--proc-child"};
  args.insert(args.end(), childArgs.begin(), childArgs.end());
  const std::string child = self().substr(0, self().rfind('/')) + "/qcfloader_test_child";
  return "<OpenProcessMonitor Endpoint='" + endpoint + "' Executable='" + xmlEscaped(child) +
         "' CheckInterval='20ms' " + attributes + ">" + body + argsXml(args) + "</OpenProcessMonitor>";
}

// A restart is a separate request on top of the enabled state: with both set to Y, a running child
// is replaced by a new one and the monitor stays enabled.
std::string setEnabled(const std::string& endpoint, bool enabled, bool restart = false) {
  return std::string("<ConfigureProcessMonitor Endpoint='") + endpoint + "'><SetEnabled Enabled='" +
         (enabled ? "Y" : "N") + "' Restart='" + (restart ? "Y" : "N") + "'/></ConfigureProcessMonitor>";
}

ProcessAgentSvc& agentOf(QcfLoaderCtrl& c) {
  // The key ends in "PA", the service name fixed in kAgent. A missing or different service gives a
  // null pointer here, which is turned into an exception before anything uses it.
  auto* svc = dynamic_cast<ProcessAgentSvc*>(c.loaderSvc().table().findObject<QcfService>("Service:PA"));
  if (!svc) throw std::runtime_error("no agent");
  return *svc;
}

// The reference is to an object held by the agent. After opening a monitor again on the same
// endpoint, fetch it anew, as the restart test does.
Ldr_ProcMon& monitorOf(QcfLoaderCtrl& c, const std::string& endpoint = "PACtrlChild") {
  Ldr_ProcMon* m = agentOf(c).findMonitor(endpoint);
  if (!m) throw std::runtime_error("no monitor " + endpoint);
  return *m;
}

// Ends a child the monitor still holds, the way a crash would, and lets the
// monitor see it.
void stopChild(QcfLoaderCtrl& c, const std::string& endpoint = "PACtrlChild") {
  Ldr_ProcMon& m = monitorOf(c, endpoint);
  // The process id is 0 when no child is running, and kill() with 0 would signal the whole process
  // group of the tests, hence the check.
  if (m.processId()) ::kill(static_cast<pid_t>(m.processId()), SIGKILL);
  // Disabling follows the kill at once, before the loop is pumped for the wait below; an enabled
  // monitor would answer the child's end with a new start. The wait then lasts until the monitor
  // has noticed that the child is gone.
  toAgent(c, setEnabled(endpoint, false));
  EXPECT_TRUE(pumpUntil([&] { return !m.isInvoked(); }));
}

bool allDigits(const std::string& s) {
  // all_of() is true for an empty range, so the empty string has to be refused separately.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

TEST(ProcessMonitor, FillsInTheBoundPortAndOneTicketThatRestartsKeep) {
  TempDir dir;
  const std::string out = dir.path("runs");
  const std::string spareOut = dir.path("spare");
  // Holds its port for the whole test, which forces the listener's automatic search to go past it.
  stest::RawListener taken;
  test::LogCapture logs;
  std::string ticket;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              // The first port is taken, so the listener's search binds a later one.
              openAgent(c, "<ListenTo Port='" + std::to_string(taken.port()) + "' Automatic='Y' Name='L'/>");
              const int port = c.loaderSvc().socketServerPort("S", "L");
              ASSERT_GT(port, taken.port());
              // The last argument mixes both placeholders with other text and uses {port} twice,
              // so replacement must work inside an argument and for repeated occurrences.
              toAgent(c, monitorXml("Server='S' Listener='L' MinRestartDelay='300ms'",
                                    {"record", out, "{port}", "{ticket}", "p={port};t={ticket};{port}"},
                                    "<SetEnabled Enabled='Y'/>"));
              // No Server: the port is -1.
              toAgent(c, monitorXml("Listener='L'", {"record", spareOut, "{port}", "{ticket}"},
                                    "<SetEnabled Enabled='Y'/>", "PACtrlSpare"));
              // Three runs mean two restarts, so the delay between starts is measured twice.
              ASSERT_TRUE(pumpUntil([&] { return runsIn(out).size() >= 3 && !runsIn(spareOut).empty(); }));
              stopChild(c);
              stopChild(c, "PACtrlSpare");

              const std::vector<ChildRun> runs = runsIn(out);
              // The recorded arguments start after the mode and the output file, so index 0 is the
              // port and index 1 the ticket. The ticket of the first run is the one all later runs
              // must repeat.
              ticket = runs[0].args[1];
              EXPECT_TRUE(allDigits(ticket)) << ticket;
              const std::string p = std::to_string(port);
              for (std::size_t i = 0; i < runs.size(); ++i) {
                EXPECT_EQ(runs[i].args, (Strings{p, ticket, "p=" + p + ";t=" + ticket + ";" + p})) << i;
                if (i > 0) {
                  // Measured at the children's starts, which jitter by a few milliseconds.
                  EXPECT_GE(runs[i].t - runs[i - 1].t, 200) << "restarts wait MinRestartDelay";
                }
              }
              const ChildRun spare = runsIn(spareOut).front();
              EXPECT_EQ(spare.args[0], "-1");
              EXPECT_TRUE(allDigits(spare.args[1]));
              EXPECT_NE(spare.args[1], ticket) << "every monitor draws its own ticket";
              EXPECT_TRUE(noZombieRemains(true));
            }),
            0);
  // An empty string is found in every message, so the search for the ticket below has meaning only
  // once a real one was captured.
  ASSERT_FALSE(ticket.empty());
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "PACtrlChild init(): <OpenProcessMonitor "));
  // The two masked forms differ: here the ticket was the entire argument, while in the next line
  // it is cut out of surrounding text that stays readable.
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "<Arg Value='***'/>"));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, ";t=***;"));
  // At least three starts of the main child and one of the spare.
  EXPECT_GE(logs.count(log4cplus::INFO_LOG_LEVEL, "InvokeProcess: "), 4);
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find(ticket), std::string::npos) << e.message;
}

TEST(ProcessMonitor, KillsAChildThatHasNotLinkedWithinMaxInvokeWaitAndStartsAnother) {
  TempDir dir;
  const std::string out = dir.path("runs");
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              openAgent(c);
              // The child stays alive but never logs in, so nothing but the expired MaxInvokeWait
              // can end it.
              toAgent(c, monitorXml("MaxInvokeWait='300ms' MinRestartDelay='50ms'", {"record-sleep", out},
                                    "<SetEnabled Enabled='Y'/>"));
              // Watched through the monitor, not the children's own records: a
              // child that starts slower than MaxInvokeWait on a loaded machine
              // is killed before it can write one.
              Ldr_ProcMon& m = monitorOf(c);
              ASSERT_TRUE(pumpUntil([&] { return m.processId() != 0; }));
              const int first = static_cast<int>(m.processId());
              const std::int64_t firstStarted = startedMs(first);
              // Between the kill and the next start the id is 0, which also differs from the first
              // one, so the wait asks for both conditions.
              ASSERT_TRUE(pumpUntil([&] { return m.processId() != 0 && m.processId() != static_cast<win::DWORD>(first); }));
              const std::int64_t secondStarted = startedMs(static_cast<int>(m.processId()));
              EXPECT_TRUE(pumpUntil([&] { return processGone(first); })) << "the silent child is killed";
              EXPECT_GE(secondStarted - firstStarted, 200) << "not before MaxInvokeWait (300 ms, less spawn jitter)";
              // Disabled while running unlinked: left alone until it ends.
              toAgent(c, setEnabled("PACtrlChild", false));
              pumpFor(200);
              EXPECT_TRUE(m.isInvoked());
              const int running = static_cast<int>(m.processId());
              EXPECT_NE(running, first);
              EXPECT_FALSE(processGone(running));
              // The disabled monitor leaves an unlinked child running, so the test has to end it
              // itself or it would outlive the loader.
              stopChild(c);
              EXPECT_TRUE(noZombieRemains(true));
            }),
            0);
}

// A link child of this program for the monitor on "PACtrlChild".
std::string linkMonitor(const std::string& attributes, const std::string& out, bool obey, int exitMs,
                        bool enabled = true) {
  // The last two arguments steer the child: with "1" it ends when it receives Terminate, with "0"
  // it just records it; exitMs is the time after which it ends by itself, and 0 means that it
  // stays. The placeholders give it the port and ticket it needs for its login.
  return monitorXml("Server='S' Listener='L' " + attributes,
                    {"link", out, "{port}", "{ticket}", obey ? "1" : "0", std::to_string(exitMs)},
                    enabled ? "<SetEnabled Enabled='Y'/>" : "");
}

TEST(ProcessMonitor, DisablingALinkedChildSendsOneTerminateAndKillsItAfterMaxTermWait) {
  TempDir dir;
  const std::string out = dir.path("link");
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              openAgent(c);
              // Long enough for the child to be given the processor and record the
              // Terminate before the kill, also on a loaded machine.
              toAgent(c, linkMonitor("MaxTermWait='3000ms'", out, false, 0));
              Ldr_ProcMon& m = monitorOf(c);
              ASSERT_TRUE(pumpUntil([&] { return m.isConnected(); })) << contentOf(out);
              const int pid = static_cast<int>(m.processId());
              // The clock is read before the request is sent, so the measured span cannot come out
              // shorter than the wait itself.
              const std::int64_t disabledAt = monotonicMs();
              toAgent(c, setEnabled("PACtrlChild", false));
              ASSERT_TRUE(pumpUntil([&] { return !m.isInvoked(); }));
              EXPECT_GE(monotonicMs() - disabledAt, 3000);
              // The end of the process and the loss of its link are noticed separately, so both
              // are awaited.
              EXPECT_TRUE(pumpUntil([&] { return processGone(pid) && !m.isConnected(); }));
              // The monitor checks every 20 ms, about 150 times during the 3000 ms, yet Terminate
              // may be sent just once.
              EXPECT_EQ(occurrences(contentOf(out), "<Terminate/>"), 1) << contentOf(out);
              // Five check intervals, enough for a disabled monitor to show an unwanted start.
              pumpFor(100);
              EXPECT_EQ(runsIn(out).size(), 1u) << "a disabled monitor starts nothing";
              EXPECT_TRUE(noZombieRemains(true));
            }),
            0);
}

TEST(ProcessMonitor, RestartsAChildThatEndedOnItsOwnOrWasAskedToRestart) {
  TempDir dir;
  const std::string out = dir.path("link");
  EXPECT_EQ(
      ltest::runInLoader([&](QcfLoaderCtrl& c) {
        openAgent(c);
        // Each child ends on its own 300 ms after its start, linked.
        toAgent(c, linkMonitor("MinRestartDelay='100ms'", out, true, 300));
        Ldr_ProcMon& m = monitorOf(c);
        ASSERT_TRUE(pumpUntil([&] { return runsIn(out).size() >= 2 && m.isConnected(); })) << contentOf(out);
        stopChild(c);
        // Counted after the monitor was stopped, when no further start can change the number. The
        // file is shared with the monitor opened next, whose runs are added to it.
        const std::size_t before = runsIn(out).size();

        // A restart request: Terminate to the linked child, which ends; then a new start.
        toAgent(c, linkMonitor("MinRestartDelay='100ms'", out, true, 0));
        Ldr_ProcMon& again = monitorOf(c);
        ASSERT_TRUE(pumpUntil([&] { return again.isConnected(); }));
        const int first = static_cast<int>(again.processId());
        toAgent(c, setEnabled("PACtrlChild", true, true));
        // Being connected is not enough, since the old child may still be linked when the wait
        // begins; the changed process id shows that it is the new one.
        ASSERT_TRUE(pumpUntil([&] { return again.isConnected() && again.processId() != static_cast<unsigned>(first); }))
            << contentOf(out);
        EXPECT_TRUE(processGone(first));
        // Two more runs: the start of the new monitor and the one requested restart. The single
        // Terminate in the file belongs to that restart, because the earlier children ended by
        // themselves or were killed.
        EXPECT_EQ(runsIn(out).size(), before + 2);
        EXPECT_EQ(occurrences(contentOf(out), "<Terminate/>"), 1);
        stopChild(c);
        EXPECT_TRUE(noZombieRemains(true));
      }),
      0);
}

TEST(ProcessMonitor, AcceptsALoginOnlyWithItsTicket) {
  TempDir dir;
  const std::string out = dir.path("runs");
  test::LogCapture logs;
  std::string ticket;
  EXPECT_EQ(
      ltest::runInLoader([&](QcfLoaderCtrl& c) {
        openAgent(c);
        const int port = c.loaderSvc().socketServerPort("S", "L");
        // The recording child ends without linking, and the long MinRestartDelay keeps a second
        // one from being started during the test. The test then plays the child's part itself over
        // raw connections.
        toAgent(c, monitorXml("MinRestartDelay='60000ms'", {"record", out, "{ticket}"}, "<SetEnabled Enabled='Y'/>"));
        ASSERT_TRUE(pumpUntil([&] { return !runsIn(out).empty(); }));
        ticket = runsIn(out).front().args[0];
        Ldr_ProcMon& m = monitorOf(c);

        struct Case {
          const char* pin;
          std::string login;
          std::string answer;
        };
        // One digit is appended, for example 123 becomes 1230, so a comparison of just the
        // beginning would wrongly accept it.
        const std::string wrong = ticket + "0";
        // The refused logins come first, so that each can check that the monitor is still
        // unlinked. No monitor is opened for the Spare pin, so there even the right ticket is
        // refused, with another message.
        const Case cases[] = {
            {"PA", "<Login UserName='x' Password='" + wrong + "' Pin='PA'/>",
             "<LoginResult Status='401' Message='Incorrect ticket value'/>"},
            {"PA", "<Login UserName='x' Pin='PA'/>", "<LoginResult Status='401' Message='Incorrect ticket value'/>"},
            {"Spare", "<Login UserName='x' Password='" + ticket + "' Pin='Spare'/>",
             "<LoginResult Status='401' Message='No process monitor attached to this endpoint'/>"},
            {"PA", "<Login UserName='x' Password='" + ticket + "' Pin='PA'/>",
             "<LoginResult Status='200' Message='OK'/>"},
        };
        for (const Case& k : cases) {
          // Each login gets a connection of its own, so a refused one cannot influence the next.
          auto raw = stest::RawConnection::connectTo(port);
          ASSERT_TRUE(raw);
          raw->send(k.login);
          EXPECT_EQ(raw->readUntil("/>"), k.answer) << k.login;
          if (k.answer.find("200") == std::string::npos) {
            EXPECT_FALSE(m.isConnected());
            continue;
          }
          EXPECT_TRUE(m.isConnected());
          // The connection is dropped from the child's side without a farewell, and the monitor
          // has to notice it while the loop is pumped.
          raw->reset();
          EXPECT_TRUE(pumpUntil([&] { return !m.isConnected(); })) << "the lost link is seen";
        }
        stopChild(c);
      }),
      0);
  ASSERT_FALSE(ticket.empty());
  EXPECT_EQ(logs.count(log4cplus::INFO_LOG_LEVEL, "ticket: ***, password: ***"), 3);
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find(ticket), std::string::npos) << e.message;
}

TEST(ProcessMonitor, UnknownMonitorsAndEndpointsAreReported) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              openAgent(c);
              EXPECT_EQ(test::raisedText([&] { toAgent(c, setEnabled("PACtrlChild", true)); }),
                        "obj && \"Undefined process monitor\"");
              EXPECT_EQ(
                  test::raisedText([&] {
                    // No shell connects an endpoint called PACtrlNone, so opening the monitor
                    // fails before any child is started, although it is asked to be enabled.
                    toAgent(c, monitorXml("", {"record", "/dev/null"}, "<SetEnabled Enabled='Y'/>", "PACtrlNone"));
                  }),
                  "ep && \"Endpoint not found!\"");
              EXPECT_EQ(agentOf(c).findMonitor("PACtrlNone"), nullptr) << "a monitor that failed is not kept";
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "obj && \"Undefined process monitor\": PACtrlChild"));
  // The loader has returned and no loop is running, so this wait sleeps instead of pumping.
  EXPECT_TRUE(noZombieRemains(false));
}

// ---- The whole road: the script runner as the child

std::string samples() {
  // __FILE__ may be relative, depending on how the compiler was called; it is then taken from the
  // folder of the test program. From /r/qcfloader/tests/services, the three steps up lead to /r,
  // and the result is /r/tools/samples/tests.
  const std::string here = __FILE__;
  const std::string tests = here[0] == '/'
                                ? here.substr(0, here.rfind('/'))
                                : self().substr(0, self().rfind('/')) + "/" + here.substr(0, here.rfind('/'));
  return tests + "/../../../tools/samples/tests";
}

// The script runner with the child script, its output appended to $PA_CHILD_LOG.
std::string runnerMonitor(const std::string& endpoint, const std::string& pin, const std::string& password) {
  // With sh -c, the argument after the script becomes $0 and the others "$@", so the runner's path
  // and options pass through without further quoting. exec replaces the shell by the runner, so
  // the process id the monitor holds is the runner's own. The log path comes from the inherited
  // environment and is written without braces, as ${...} would be a token of the loader.
  const Strings args = {"-c",
                        "exec \"$0\" \"$@\" >>\"$PA_CHILD_LOG\" 2>&1",
                        self().substr(0, self().rfind('/')) + "/tools/qcfmain",
                        "-d",
                        "port={port}",
                        "-d",
                        "pin=" + pin,
                        "-d",
                        "linkPassword=" + password,
                        "-p",
                        samples() + "/pa-child.xml",
                        "-m",
                        "pa.child"};
  // The 60000 ms delay prevents a second start within the test, so an ended child stays ended and
  // the counts in its log are exact.
  return "<OpenProcessMonitor Endpoint='" + endpoint +
         "' Executable='/bin/sh' Server='S' Listener='L' "
         "CheckInterval='20ms' MinRestartDelay='60000ms'><SetEnabled Enabled='Y'/>" +
         argsXml(args) + "</OpenProcessMonitor>";
}

TEST(ProcessMonitor, TheScriptRunnerLinksBackWithItsTicketAndEndsOnTerminateOrRefusal) {
  const std::string runner = self().substr(0, self().rfind('/')) + "/tools/qcfmain";
  // Checked up front so that a missing runner or script shows up as such and not as a wait that
  // runs out.
  ASSERT_EQ(::access(runner.c_str(), X_OK), 0) << "the script runner is built";
  ASSERT_EQ(::access((samples() + "/pa-child.xml").c_str(), R_OK), 0) << samples();
  TempDir dir;
  const std::string log = dir.path("children.log");
  ::setenv("PA_CHILD_LOG", log.c_str(), 1);
  test::LogCapture logs;
  std::string ticket;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              openAgent(c);
              toAgent(c, runnerMonitor("PACtrlChild", "PA", "{ticket}"));
              // The placeholder is filled in here too, so the password becomes "not" followed by
              // the right ticket and must be refused.
              toAgent(c, runnerMonitor("PACtrlSpare", "Spare", "not{ticket}"));
              Ldr_ProcMon& good = monitorOf(c);
              Ldr_ProcMon& refused = monitorOf(c, "PACtrlSpare");
              ASSERT_TRUE(pumpUntil([&] { return good.isConnected(); })) << contentOf(log);
              const std::string cmdline = contentOf("/proc/" + std::to_string(good.processId()) + "/cmdline");
              const auto at = cmdline.find("linkPassword=");
              ASSERT_NE(at, std::string::npos);
              // Arguments in /proc cmdline are separated by NUL bytes, and 13 is the length of
              // "linkPassword=". If it is found at 40 and the next NUL is at 55, the value starts
              // at 53 and has 55 - 40 - 13 = 2 characters.
              ticket = cmdline.substr(at + 13, cmdline.find('\0', at) - at - 13);
              // Nobody disables this monitor: the child has to end by itself because its login was
              // refused.
              EXPECT_TRUE(pumpUntil([&] { return !refused.isInvoked(); }))
                  << "a refused child ends its apartment\n"
                  << contentOf(log);

              toAgent(c, setEnabled("PACtrlChild", false));
              EXPECT_TRUE(pumpUntil([&] { return !good.isInvoked() && !good.isConnected(); }))
                  << "Terminate ends the linked child\n"
                  << contentOf(log);
              EXPECT_TRUE(noZombieRemains(true));
            }),
            0);
  ::unsetenv("PA_CHILD_LOG");
  const std::string out = contentOf(log);
  EXPECT_TRUE(out.find("Login rejected: status: 401, reason: Incorrect ticket value") != std::string::npos) << out;
  // Once for each of the two children: both the one that was terminated and the one that was
  // refused end in an orderly way with result 0.
  EXPECT_EQ(occurrences(out, "Primary threadProc(): 0"), 2) << out;
  EXPECT_EQ(occurrences(out, "defining property: linkPassword=***"), 2) << out;
  ASSERT_TRUE(allDigits(ticket)) << ticket;
  EXPECT_EQ(out.find(ticket), std::string::npos) << out;
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find(ticket), std::string::npos) << e.message;
}

// ---- The child's side: its Ctrl endpoint ends the apartment

TEST(ProcessAgentCtrl, EndsTheApartmentWhenTheLinkIsLostRefusedOrTerminated) {
  struct Case {
    std::vector<std::int32_t> events;
    bool ends;
  };
  // A disconnect ends the apartment after a connection was made, but not while one is still being
  // attempted, so the endpoint has to remember earlier events. A closed socket and a rejected
  // login end it without any connection before, whereas a failed login does not.
  const Case cases[] = {
      {{kShellDisconnected, kShellConnecting, kShellDisconnected, kShellSocketConnected}, false},
      {{kShellConnected, kShellDisconnected}, true},
      {{kShellConnecting, kShellSocketClosed}, true},
      {{kShellSocketConnected, kShellLoginRejected}, true},
      {{kShellLoginFailed, kShellAuthorizing, kShellLoginReceived}, false},
  };
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              int i = 0;
              for (const Case& k : cases) {
                // Each sequence gets a service and shell of its own, so what one endpoint
                // remembers cannot leak into the next case.
                const std::string n = std::to_string(++i);
                exec(c, "<CreateService Class='ProcessAgent' Name='Child" + n + "'/><OpenShell Name='Parent" + n +
                            "'><Connect Service='Child" + n + "' Endpoint='Ctrl'/></OpenShell>");
                std::string seq;
                for (std::int32_t type : k.events) {
                  seq += std::to_string(type) + " ";
                  c.loaderSvc().shellFor("Parent" + n).broadcastEvent(*newQcfShellEvent(type));
                }
                // pumpMessages() returns -1 once the end of the apartment was requested. That
                // request is used up by the call, which is why the last case can expect another
                // result after three that ended.
                EXPECT_EQ(currentApartment().pumpMessages() == -1, k.ends) << seq;
              }
              // Terminate from the parent.
              exec(c,
                   "<CreateService Class='ProcessAgent' Name='Child'/>"
                   "<OpenShell Name='Parent'><Connect Service='Child' Endpoint='Ctrl'/></OpenShell>"
                   "<Sendto Shell='Parent'><Terminate/></Sendto>");
              // Terminate reaches the Ctrl endpoint as an ordinary message through its shell, with
              // no link event involved, and has the same effect.
              EXPECT_EQ(currentApartment().pumpMessages(), -1);
            }),
            0);
}

}  // namespace
}  // namespace ks
