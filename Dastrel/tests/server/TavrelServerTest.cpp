// The server as its clients meet it, in processes of its own: the
// registration switches, tavrel-cli driving the control against the demo
// recorder (events to the page and the sinks, device commands in the
// recorder's transcript, a stored-event query over several batches, a
// player on the control's window, events to two pages whose controls hold
// the server's object bound), its log, which keeps another client's lines
// through a page's floods and grows by its bytes a second whatever the
// page's texts, and the idle shutdown after the last client, also
// one killed with SIGKILL, and after a page that advised its control on
// itself; what a page's calls make the server keep, held to its account and
// the server's total in bytes and in descriptors. Each test has its own runtime folder,
// registry and data folder, so tests never meet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "Dastrel/interfaces/ITavrel.h"
#include "kscore/logging/LogText.h"
#include "kscore/logging/ThinnedAppender.h"
#include "Dastrel/interfaces/TavrelProxy.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Costs.h"
#include "platform/com/HeapGauge.h"
#include "platform/com/activation/Activation.h"
#include "platform/com/Registration.h"
#include "platform/registry/Registry.h"
#include "platform/time/FileTime.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/AlikeLines.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/Eventually.h"
#include "testsupport/JsonLinesClient.h"
#include "testsupport/ScopedUmask.h"
#include "testsupport/TempDir.h"
#include "testsupport/VirtualScreen.h"

namespace ks {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr char kSecret[] = "Pw-7f3c-secret";
constexpr int kIdleMs = 1500;
// A program that ends by itself, once what it was told is done: only ever
// reached when it hangs. A sanitized program takes tens of seconds to start
// and end on a machine whose every core is busy.
constexpr int kEndsMs = 120000;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// tavrel-cli with its standard input on a pipe the test writes lines to as
// it goes; ended (SIGKILL) with the object.
using Cli = test::JsonLinesClient;

// Empty when the largest top-level window on `display` is the control's
// (500 x 500) and the pictures in it keep changing; else what was wrong at
// the end. One change is not enough: the window's first paint changes all of
// it with no recorder at all. Looks until then: on a loaded machine the
// pictures may start late.
std::string picturesMoveIn(const std::string& display) {
  constexpr int kChangesInARow = 4;
  std::optional<test::ScreenImage> first;
  std::string wrong = "no window on the screen";
  int changes = 0;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    std::optional<test::ScreenImage> now = test::grabTopLevelWindow(display);
    if (now && first && now->width == first->width && now->height == first->height) {
      long differ = 0;
      for (std::size_t i = 0; i < now->luma.size(); ++i) differ += std::abs(now->luma[i] - first->luma[i]) > 16;
      const bool changed = differ > static_cast<long>(now->luma.size() / 20);
      changes = changed ? changes + 1 : 0;
      if (now->width != 500 || now->height != 500)
        wrong = "a window of " + std::to_string(now->width) + " x " + std::to_string(now->height);
      else if (changes >= kChangesInARow)
        return "";
      else
        wrong = "no moving pictures in the control's window";
    } else {
      changes = 0;
    }
    first = std::move(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return wrong;
}

class TavrelServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string run = temp_.path("run");
    ::mkdir(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("ZUR_REGISTRY_DIR", temp_.path("registry").c_str(), 1);
    ::setenv("APPDATA", temp_.path("data").c_str(), 1);
    ::setenv("ZUR_CONTROL_SNAPSHOT", temp_.path("control.png").c_str(), 1);
    ::setenv("ZUR_IDLE_SHUTDOWN_MS", std::to_string(kIdleMs).c_str(), 1);
    ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "30000", 1);
    ASSERT_EQ(tavrel({"-RegServer"}), 0);
  }
  void TearDown() override {
    for (int pid : serverPids()) ::kill(pid, SIGKILL);
  }

  int tavrel(const std::vector<std::string>& args) {
    test::ChildProgram p(test::besideTestProgram("tools/tavrel"), args, temp_.path("tavrel.out"));
    const int code = p.waitExit(kEndsMs);
    lastOutput_ = p.output();
    return code;
  }
  static bool registered() {
    com::CLSID clsid{};
    return com::SUCCEEDED(com::CLSIDFromProgID(kTavrelProgId, &clsid)) && clsid == kTavrelClsid;
  }

  // The servers COM started for this test: tavrel processes with its data folder.
  std::vector<int> serverPids() const {
    return test::serverProcesses("tavrel", "APPDATA=" + temp_.path("data"));
  }
  std::string serverLog() const { return fileText(temp_.path("data") + "/Vantorel/i0.fvk.log"); }

  test::TempDir temp_{"ks-tavrel"};
  std::string lastOutput_;
};

TEST_F(TavrelServer, RegistrationSwitchesTakeEitherMarkAndAnyCase) {
  EXPECT_TRUE(registered());
  for (const char* unreg : {"-UnregServer", "/unregserver", "-UNREGSERVER"}) {
    ASSERT_EQ(tavrel({unreg}), 0) << unreg << ": " << lastOutput_;
    EXPECT_FALSE(registered()) << unreg;
    for (const char* reg : {"/RegServer", "-regserver"}) {
      ASSERT_EQ(tavrel({"-Embedding", reg}), 0) << reg << ": " << lastOutput_;
      EXPECT_TRUE(registered()) << reg;
    }
    ASSERT_EQ(tavrel({unreg}), 0);
  }
  // Removing keys the registry will not let go of is a failure, said so.
  ASSERT_EQ(tavrel({"-RegServer"}), 0);
  const std::string lock = temp_.path("registry/HKEY_CLASSES_ROOT.reg.lock");
  ::unlink(lock.c_str());
  ::mkdir(lock.c_str(), 0700);
  EXPECT_EQ(tavrel({"-UnregServer"}), 1) << lastOutput_;
  EXPECT_NE(lastOutput_.find("removing the registration failed: REGDB_E_WRITEREGDB"), std::string::npos)
      << lastOutput_;
  EXPECT_TRUE(registered());
  ::rmdir(lock.c_str());
  // A client of a control that is not registered is told how to register it.
  ASSERT_EQ(tavrel({"-UnregServer"}), 0);
  test::ChildProgram cli(test::besideTestProgram("tools/tavrel-cli"), {}, temp_.path("cli.out"));
  EXPECT_EQ(cli.waitExit(kEndsMs), 1) << cli.output();
  EXPECT_TRUE(cli.has("REGDB_E_CLASSNOTREG")) << cli.output();
  EXPECT_TRUE(cli.has("run tavrel -RegServer")) << cli.output();
  // A registration run never serves.
  EXPECT_TRUE(serverPids().empty());
  EXPECT_EQ(tavrel({"--help"}), 0);
  EXPECT_NE(lastOutput_.find("RegServer"), std::string::npos) << lastOutput_;
}

TEST_F(TavrelServer, TheControlLogsInReportsEventsSendsCommandsAndQueriesTheRecorder) {
  const test::ScopedUmask umask;
  // A history of more than one batch from the start, and a query of the
  // history up to then: the same events however soon or late the page logs
  // in and asks, while the recorder goes on pushing.
  lvtest::RecorderUnderTest recorder({"--password", kSecret, "--event-interval", "0.1", "--stored-events", "12",
                                      "--channels", "2", "--size", "352x288", "--fps", "10"});
  ASSERT_GT(recorder.port(), 0);
  test::VirtualScreen screen(800, 600);
  if (!screen.display().empty()) ::setenv("DISPLAY", screen.display().c_str(), 1);
  Cli cli(temp_, "cli", 1000);
  ::unsetenv("DISPLAY");

  cli.send({"OpenControl", "C1", "127.0.0.1", recorder.port(), lvtest::kUser, kSecret, "", "onEvent",
            ":conn::auth::userlog:"});
  ASSERT_TRUE(cli.waitFor("page", "onEvent", {{"Event", "UserAuthorized"}})) << cli.output();
  EXPECT_TRUE(cli.waitFor("event", "EventCallback", {{"Event", "UserAuthorized"}})) << cli.output();
  EXPECT_FALSE(cli.find("page", "onEvent", {{"Type", "Event"}, {"Event", "Connected"}}).empty()) << cli.output();
  ASSERT_TRUE(cli.waitFor("page", "onEvent", {{"Type", "DataEntry"}, {"UserlogType", "Alarm"}})) << cli.output();
  const Json alarm = cli.find("page", "onEvent", {{"Type", "DataEntry"}, {"UserlogType", "Alarm"}}).front()["props"];
  EXPECT_TRUE(alarm["AlarmState"].is_number_integer()) << alarm;
  EXPECT_TRUE(alarm["Time"].is_number()) << alarm;
  EXPECT_EQ(alarm["EntryType"], "VN_Userlog") << alarm;
  // Properties in the order they were set.
  EXPECT_EQ(alarm.begin().key(), "Type") << alarm;
  EXPECT_TRUE(cli.waitFor("event", "EventCallback", {{"Type", "DataEntry"}, {"UserlogType", "Alarm"}}));

  cli.send({"PtzControl", "C1", "1", "left", 3, 4, -5});
  cli.send({"DriverControl", "C1", "2", "reboot", "now"});
  cli.send({"ChannelControl", "C1", "1", "", ""});
  cli.send({"OpenLivePlayer", "C1", "P1", "1", 0, 0, 0, 0, ":embed::auto_fit:"});
  cli.send({"OpenQueryQueue", "C1", "Q1", "onQuery", ""});
  cli.send({"QueryEvent", "Q1", "cookie-1", "", 0, static_cast<double>(recorder.upAt())});
  for (const char* m : {"PtzControl", "DriverControl", "ChannelControl", "OpenLivePlayer", "OpenQueryQueue", "QueryEvent"}) {
    ASSERT_TRUE(cli.waitFor("call", m)) << m << "\n" << cli.output();
    EXPECT_EQ(cli.result(m).value()["hr"], "0x00000000") << m;
  }
  EXPECT_TRUE(test::eventually([&] { return recorder.count("DeviceControl") >= 3; }, std::chrono::seconds(60))) << recorder.transcript();
  for (const char* child : {"PtzControl", "DriverControl", "ChannelControl"})
    EXPECT_EQ(recorder.lines(child).size(), 1u) << child << "\n" << recorder.transcript();

  // A control whose login the recorder refused sends no command, and says why.
  cli.send({"OpenControl", "C2", "127.0.0.1", recorder.port(), lvtest::kUser, "wrong", "", "onRefused", ":auth:"});
  ASSERT_TRUE(cli.waitFor("page", "onRefused", {{"Event", "AccessDenied"}})) << cli.output();
  cli.send({"PtzControl", "C2", "1", "refused-left", 1, 0, 0});
  ASSERT_TRUE(cli.waitFor("call", "PtzControl", Json::object(), 2)) << cli.output();
  const Json refused = cli.result("PtzControl").value();
  EXPECT_EQ(refused["hr"], "0x80004005") << refused;
  EXPECT_EQ(refused.value("description", ""), "The control's connection to its recorder is not logged in.");

  // More events than one batch holds: BeginQuery, all of them, EndQuery.
  ASSERT_TRUE(cli.waitFor("page", "onQuery", {{"Event", "EndQuery"}})) << cli.output() << serverLog();
  const auto begin = cli.find("page", "onQuery", {{"Event", "BeginQuery"}, {"Cookie", "cookie-1"}});
  const auto stored = cli.find("page", "onQuery", {{"Event", "Query.Event"}, {"Cookie", "cookie-1"}});
  EXPECT_EQ(begin.size(), 1u);
  EXPECT_GE(stored.size(), 12u) << "not the whole stored history";
  EXPECT_GE(recorder.lines("<Fetch Id='QR'").size(), 2u) << recorder.transcript();
  if (!stored.empty()) {
    EXPECT_TRUE(stored.front()["props"]["StartTime"].is_number()) << stored.front();
  }
  // The sinks have each event after the page has.
  EXPECT_TRUE(cli.waitFor("event", "EventCallback", {{"Event", "EndQuery"}})) << cli.output();
  EXPECT_EQ(cli.find("event", "EventCallback", {{"Event", "EndQuery"}}).size(), 1u);

  // The player fills the control's window; its pictures change.
  if (!screen.display().empty()) EXPECT_EQ(picturesMoveIn(screen.display()), "");

  cli.close();
  // A call was refused: the status says so.
  EXPECT_EQ(cli.program().waitExit(kEndsMs), 1) << cli.output();
  EXPECT_TRUE(recorder.lines("refused-left").empty()) << recorder.transcript();
  // The log and the folders made for it are the user's alone.
  for (const auto& [name, mode] :
       {std::pair{"data", 0700u}, {"data/Vantorel", 0700u}, {"data/Vantorel/i0.fvk.log", 0600u}}) {
    struct stat st {};
    EXPECT_EQ(::lstat(temp_.path(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
  // The password never reaches a log, in any form.
  const std::string log = serverLog();
  EXPECT_NE(log.find("OpenLivePlayer"), std::string::npos) << "no server log";
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  EXPECT_EQ(cli.output().find(kSecret), std::string::npos);
  // Everything else was checked; the pictures were not.
  if (screen.display().empty())
    GTEST_SKIP() << "no virtual screen, the player's pictures were not checked: " << screen.error();
}

TEST_F(TavrelServer, ASimpleConsoleShowsItsChannelInTheControlsWindow) {
  test::VirtualScreen screen(800, 600);
  if (screen.display().empty()) GTEST_SKIP() << "no virtual screen: " << screen.error();
  lvtest::RecorderUnderTest recorder({"--password", kSecret, "--size", "352x288", "--fps", "10"});
  ASSERT_GT(recorder.port(), 0);
  ::setenv("DISPLAY", screen.display().c_str(), 1);
  Cli cli(temp_, "cli", 1000);
  ::unsetenv("DISPLAY");
  cli.send({"OpenSimpleConsole", "127.0.0.1", recorder.port(), lvtest::kUser, kSecret, "1", ":embed:"});
  ASSERT_TRUE(cli.waitFor("call", "OpenSimpleConsole")) << cli.output();
  EXPECT_EQ(cli.result("OpenSimpleConsole").value()["hr"], "0x00000000");
  EXPECT_EQ(picturesMoveIn(screen.display()), "") << serverLog();
  EXPECT_GE(recorder.lines("<MediaQuery Id=").size(), 1u) << recorder.transcript();
  cli.close();
  EXPECT_EQ(cli.program().waitExit(kEndsMs), 0) << cli.output();
  EXPECT_EQ(serverLog().find(kSecret), std::string::npos);
}

TEST_F(TavrelServer, BadLinesAndBadCallsGetAnAnswerAndTheServerGoesOnServing) {
  Cli cli(temp_, "cli", 0);
  cli.send({"Play", 1});
  cli.send({"SetLanguage"});
  cli.send({"FormatScalarTime", "noon"});
  cli.send({"ParseScalarTime", 2015, 2, 29, 0, 0, 0});
  cli.send({"OpenLivePlayer", "", "", "", -1, -1, -1, -1, ""});
  cli.send({"QueryEvent", "Q", "", "", 1e300, -1e300});
  cli.send({"OpenControl", "", "", -1, "", "", ":resolve:", "", ""});
  ASSERT_TRUE(cli.waitFor("call", "OpenControl")) << cli.output();
  cli.send({"PtzControl", "", "1", "left", 1, 0, 0});
  cli.send({"FormatScalarTime", 0});
  cli.close();
  ASSERT_EQ(cli.program().waitExit(kEndsMs), 1) << cli.output();
  // A failure names its HRESULT, and says why when the control did.
  const struct {
    const char* method;
    const char* hr;
    const char* name;
    const char* description;
  } expected[] = {
      {"Play", "0x80020006", "DISP_E_UNKNOWNNAME", nullptr},
      {"SetLanguage", "0x8002000E", "DISP_E_BADPARAMCOUNT", nullptr},
      {"FormatScalarTime", "0x80020005", "DISP_E_TYPEMISMATCH", nullptr},
      {"ParseScalarTime", "0x80070057", "E_INVALIDARG", nullptr},
      {"OpenLivePlayer", "0x80070057", "E_INVALIDARG", "\"\" is not a control open on this Tavrel."},
      {"QueryEvent", "0x80070057", "E_INVALIDARG", "\"Q\" is not a query queue open on this Tavrel."},
      {"PtzControl", "0x80004005", "E_FAIL", "The control's connection to its recorder is not logged in."},
  };
  for (const auto& e : expected) {
    const auto found = cli.find("call", e.method);
    ASSERT_FALSE(found.empty()) << e.method << "\n" << cli.output();
    EXPECT_EQ(found.front()["hr"], e.hr) << e.method;
    EXPECT_EQ(found.front().value("name", ""), e.name) << found.front();
    if (e.description)
      EXPECT_EQ(found.front().value("description", ""), e.description) << found.front();
    else
      EXPECT_FALSE(found.front().contains("description")) << found.front();
  }
  const auto formatted = cli.find("call", "FormatScalarTime");
  ASSERT_EQ(formatted.size(), 2u);
  EXPECT_EQ(formatted.back()["hr"], "0x00000000");
  EXPECT_TRUE(formatted.back()["result"].is_string());
  EXPECT_FALSE(formatted.back().contains("name")) << "a success line is as it was";
}

// The input's end is taken in its turn, however soon it comes: the lines
// before it, sent at once while a call waits long for its answer (its
// server stopped, past the quiet time after which the wait serves the rest
// of the thread), each run once, in order, none inside another's wait; a
// line that is not JSON is named by its own number, and the status says
// that a line failed.
TEST_F(TavrelServer, EveryLineRunsInItsTurnWhenTheInputEndsWhileACallWaits) {
  Cli cli(temp_, "cli", 0);
  cli.send({"FormatScalarTime", 0});
  ASSERT_TRUE(cli.waitFor("call", "FormatScalarTime")) << cli.output();
  const std::vector<int> pids = serverPids();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(pids.front(), SIGSTOP), 0);
  cli.sendText("[\"ParseScalarTime\", 2016, 9, 10, 4, 5, 3]\n[\"FormatScalarTime\", 1]\nnot JSON\n"
               "[\"ParseScalarTime\", 2017, 1, 1, 0, 0, 0]");
  cli.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(::kill(pids.front(), SIGCONT), 0);
  EXPECT_EQ(cli.program().waitExit(60000), 1) << cli.output();
  std::vector<std::string> answers;
  for (const Json& line : cli.lines())
    if (line.contains("call") || line.contains("error"))
      answers.push_back(line.contains("call") ? line["call"].get<std::string>() + " " + line["hr"].get<std::string>()
                                              : line["error"].get<std::string>());
  EXPECT_EQ(answers, (std::vector<std::string>{"FormatScalarTime 0x00000000", "ParseScalarTime 0x00000000",
                                               "FormatScalarTime 0x00000000", "line 4: not JSON",
                                               "ParseScalarTime 0x00000000"}))
      << cli.output();
}

// One client repeating a refused call as fast as it can: the server's log
// keeps twenty of them a second and counts the rest, so a rolling log is not
// turned over and the lines before the burst stay.
TEST_F(TavrelServer, AClientRepeatingARefusedCallIsThinnedInTheServersLog) {
  // Where no recorder listens, held by the test so that none can.
  const test::RefusingPort vacant;
  constexpr int kCalls = 1500;  // one pipe's worth of lines
  const auto start = Clock::now();
  Cli cli(temp_, "cli", 0);
  cli.send({"OpenControl", "C", "127.0.0.1", vacant.port(), "u", "p", "", "", ""});
  for (int i = 0; i < kCalls; ++i) cli.send({"PtzControl", "C", "1", "left", i, 0, 0});
  cli.close();
  ASSERT_EQ(cli.program().waitExit(120000), 1) << cli.output();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  ASSERT_EQ(cli.find("call", "PtzControl").size(), static_cast<std::size_t>(kCalls));
  const std::string refused = "C: the control's connection is not logged in; the device command was not sent";
  // The burst's count is written once it ends, or as the server ends.
  EXPECT_TRUE(test::eventually(
      [&] { return test::alikeLines(serverLog(), refused).total() == static_cast<std::uint64_t>(kCalls); },
      std::chrono::seconds(30)))
      << test::alikeLines(serverLog(), refused).total() << " of " << kCalls;
  EXPECT_LE(test::alikeLines(serverLog(), refused).kept, static_cast<std::uint64_t>(20 * (seconds + 2) + 1));
  EXPECT_NE(serverLog().find("CTavrel(), window"), std::string::npos) << "the lines before the burst stay";
}

// The numbers of the user-log and alarm entries a page got ("ev12" -> 12),
// in the order it got them.
std::vector<int> entryNumbers(const Cli& cli) {
  std::vector<int> out;
  for (const Json& line : cli.find("page", "onEvent", {{"Type", "DataEntry"}})) {
    const std::string key = line["props"].value("Key", "");
    if (key.rfind("ev", 0) == 0) out.push_back(std::stoi(key.substr(2)));
  }
  return out;
}

// The recorder numbers its events one after another for every control and
// sends device information for every third, user-log entries and alarms
// for the others: the numbers missing between the first and the last a page
// got, in order.
std::vector<int> entriesMissed(const std::vector<int>& got) {
  std::vector<int> missed;
  for (std::size_t i = 1; i < got.size(); ++i)
    for (int n = got[i - 1] + 1; n < got[i]; ++n)
      if (n % 3 != 1) missed.push_back(n);
  return missed;
}

// Whether the page got a user-log entry or alarm that the recorder made
// after `fileTime` (its clock is this machine's): then, the entries
// arriving in order, it got every entry made before.
bool gotEntryMadeAfter(const Cli& cli, std::uint64_t fileTime) {
  for (const Json& line : cli.find("page", "onEvent", {{"Type", "DataEntry"}}))
    if (line["props"].value("Time", 0.0) > static_cast<double>(fileTime)) return true;
  return false;
}

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The page opens control "C" on the recorder at `port` with its connection,
// login and user-log events going to onEvent: whether its login and a first
// entry came.
bool openControl(Cli& cli, int port) {
  cli.send({"OpenControl", "C", "127.0.0.1", port, lvtest::kUser, kSecret, "", "onEvent", ":conn::auth::userlog:"});
  return cli.waitFor("page", "onEvent", {{"Event", "UserAuthorized"}}) &&
         cli.waitFor("page", "onEvent", {{"Type", "DataEntry"}});
}

// Two pages on one server, each with a control on the recorder: one stops
// for good and the other for half a second at the same moment. The page
// that goes on gets every event it missed soon after, its control stays
// logged in, and the stopped page holds nothing of it; then a page stopped
// for longer than the recorder's silence limit keeps its login too.
TEST_F(TavrelServer, APageStoppedBesideAStuckOneGetsEveryEventAndKeepsItsLogin) {
  // Short enough for a page to be stopped past it, long enough that a loaded
  // machine starving the recorder or the server for seconds drops nothing.
  constexpr std::uint64_t kSilenceMs = 8000;
  lvtest::useFastPins();
  ::setenv("ZUR_SILENCE_MS", std::to_string(kSilenceMs).c_str(), 1);
  lvtest::RecorderUnderTest recorder({"--password", kSecret, "--event-interval", "0.2", "--channels", "1",
                                      "--size", "176x144", "--fps", "5"});
  ASSERT_GT(recorder.port(), 0);
  Cli a(temp_, "a", 1000), b(temp_, "b", 1000);
  ASSERT_TRUE(openControl(a, recorder.port())) << a.output() << serverLog();
  ASSERT_TRUE(openControl(b, recorder.port())) << b.output() << serverLog();

  const std::size_t before = entryNumbers(a).size();
  ASSERT_TRUE(b.program().signal(SIGSTOP));
  ASSERT_TRUE(a.program().signal(SIGSTOP));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(a.program().signal(SIGCONT));
  const auto continued = Clock::now();
  const std::uint64_t continuedAt = win::currentFileTime();
  // Events came in the half second; the first of them reaches the page soon.
  ASSERT_TRUE(test::eventually([&] { return entryNumbers(a).size() >= before + 2; }, std::chrono::seconds(30)))
      << "no event after the stop\n" << a.output() << serverLog();
  const long long firstMs = msSince(continued);
  // Events the recorder made longer than its silence limit after: a
  // control that stopped reading its connection would have lost it by then.
  const std::uint64_t pastTheLimit = continuedAt + (kSilenceMs + 1000) * win::kTicksPerMs;
  EXPECT_TRUE(test::eventually([&] { return gotEntryMadeAfter(a, pastTheLimit); }, std::chrono::seconds(60)))
      << "events stopped coming\n" << a.output() << serverLog();
  const std::vector<int> got = entryNumbers(a);
  std::printf("after its continue the page got its next events in %lld ms; %zu entries in all\n", firstMs,
              got.size());
  RecordProperty("firstEventAfterContinueMs", static_cast<int>(firstMs));
  EXPECT_LT(firstMs, 5000) << "the page's events waited for the stuck page";
  EXPECT_EQ(entriesMissed(got), std::vector<int>{}) << a.output();
  EXPECT_TRUE(a.find("page", "onEvent", {{"Event", "Disconnected"}}).empty()) << a.output() << serverLog();
  EXPECT_EQ(a.find("page", "onEvent", {{"Event", "UserAuthorized"}}).size(), 1u) << "logged in again";

  // Stopped past the silence limit, it gets everything once continued, and
  // its control is still logged in: a device command goes out.
  ASSERT_TRUE(a.program().signal(SIGSTOP));
  std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs + 1500));
  ASSERT_TRUE(a.program().signal(SIGCONT));
  const std::uint64_t continuedAgainAt = win::currentFileTime();
  ASSERT_TRUE(test::eventually([&] { return gotEntryMadeAfter(a, continuedAgainAt); }, std::chrono::seconds(60)))
      << a.output() << serverLog();
  a.send({"PtzControl", "C", "1", "left", 1, 0, 0});
  ASSERT_TRUE(a.waitFor("call", "PtzControl")) << a.output();
  EXPECT_EQ(a.result("PtzControl").value()["hr"], "0x00000000") << a.output();
  EXPECT_EQ(entriesMissed(entryNumbers(a)), std::vector<int>{}) << a.output();
  EXPECT_TRUE(a.find("page", "onEvent", {{"Event", "Disconnected"}}).empty()) << a.output() << serverLog();
  EXPECT_EQ(a.find("page", "onEvent", {{"Event", "UserAuthorized"}}).size(), 1u) << "logged in again";

  // What went with the stuck page is counted beside its drop, naming the
  // client and the control as the page named it.
  b.kill();
  const std::regex gone("Tavrel of client [0-9]+ \\(tavrel-cli\\) events: the control went before its page or its "
                        "sinks had them; [0-9]+ events were not delivered \\([^)]*\\): control C [0-9]+");
  EXPECT_TRUE(test::eventually([&] { return std::regex_search(serverLog(), gone); }, std::chrono::seconds(30)))
      << serverLog();
  a.close();
  EXPECT_EQ(a.program().waitExit(kEndsMs), 0) << a.output();
}

// The lines of `text` that hold `part`.
int linesWith(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

// Two pages' controls hold the server's bound on the objects its clients
// ask for, and their events go on all the same: each event's object goes to
// its page and sink with a call of the server's own. A third page's
// control is refused, with one WARN naming the setting, and costs the two
// pages nothing.
TEST_F(TavrelServer, EventsReachTwoPagesWhileTheirControlsHoldTheServersObjectBound) {
  ::setenv("ZUR_COM_SERVER_OBJECTS", "2", 1);
  lvtest::RecorderUnderTest recorder({"--password", kSecret, "--event-interval", "0.1", "--channels", "1",
                                      "--size", "176x144", "--fps", "5"});
  ASSERT_GT(recorder.port(), 0);
  Cli a(temp_, "a", 1000);
  ASSERT_TRUE(openControl(a, recorder.port())) << a.output() << serverLog();
  Cli b(temp_, "b", 1000);
  ASSERT_TRUE(openControl(b, recorder.port())) << "the second page got no event\n" << b.output() << serverLog();

  Cli refused(temp_, "refused", 0);
  EXPECT_EQ(refused.program().waitExit(kEndsMs), 1) << refused.output();
  EXPECT_TRUE(refused.program().has("E_OUTOFMEMORY")) << refused.output();
  const auto sinkEvents = [](const Cli& cli) { return cli.find("event", "EventCallback", {{"Type", "DataEntry"}}).size(); };
  const std::size_t aPage = entryNumbers(a).size(), bPage = entryNumbers(b).size();
  const std::size_t aSink = sinkEvents(a), bSink = sinkEvents(b);
  // About ten a second come to each.
  EXPECT_TRUE(test::eventually(
      [&] {
        return entryNumbers(a).size() >= aPage + 10 && entryNumbers(b).size() >= bPage + 10 &&
               sinkEvents(a) >= aSink + 10 && sinkEvents(b) >= bSink + 10;
      },
      std::chrono::seconds(60)))
      << "page a: " << entryNumbers(a).size() - aPage << ", page b: " << entryNumbers(b).size() - bPage
      << " events since the third page was refused\n"
      << serverLog();
  EXPECT_EQ(linesWith(serverLog(), "(ComServerObjects)"), 1) << serverLog();
  EXPECT_EQ(entriesMissed(entryNumbers(a)), std::vector<int>{}) << a.output();
  EXPECT_EQ(entriesMissed(entryNumbers(b)), std::vector<int>{}) << b.output();

  a.close();
  b.close();
  EXPECT_EQ(a.program().waitExit(kEndsMs), 0) << a.output();
  EXPECT_EQ(b.program().waitExit(kEndsMs), 0) << b.output();
}

// Started by hand: Ctrl-C ends it, also when its parent left SIGINT
// ignored (as a shell does for a job in the background), and with no client
// at all it ends after its idle time as it would after its last client.
TEST_F(TavrelServer, StartedByHandItEndsOnCtrlCAndWhenNoClientComes) {
  ::setenv("ZUR_IDLE_SHUTDOWN_MS", "600000", 1);
  {
    test::ChildProgram byHand("/bin/sh", {"-c", "trap '' INT; exec \"$0\"", test::besideTestProgram("tools/tavrel")},
                              temp_.path("by-hand.out"));
    // It plays its start-up script once it has taken the signals.
    ASSERT_TRUE(byHand.waitFor("executing macro: i0.fvk.init", 60000)) << byHand.output();
    ASSERT_TRUE(byHand.signal(SIGINT));
    EXPECT_EQ(byHand.waitExit(kEndsMs), 0) << byHand.output();
    EXPECT_TRUE(byHand.has("SIGINT, ending")) << byHand.output();
  }

  ::setenv("ZUR_IDLE_SHUTDOWN_MS", std::to_string(kIdleMs).c_str(), 1);
  test::ChildProgram alone(test::besideTestProgram("tools/tavrel"), {}, temp_.path("alone.out"));
  const auto started = Clock::now();
  EXPECT_EQ(alone.waitExit(60000), 0) << "a server no client reached never ended\n" << alone.output();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(), kIdleMs);
}

TEST_F(TavrelServer, TheServerEndsAnIdleTimeAfterItsLastClientAlsoAKilledOne) {
  // Long enough that a client started on a loaded machine arrives in time.
  constexpr int kIdleMs = 8000;
  ::setenv("ZUR_IDLE_SHUTDOWN_MS", std::to_string(kIdleMs).c_str(), 1);
  // A client killed while it holds the control.
  Cli killed(temp_, "killed", 60000);
  killed.send({"FormatScalarTime", 0});
  ASSERT_TRUE(killed.waitFor("call", "FormatScalarTime")) << killed.output();
  const std::vector<int> pids = serverPids();
  ASSERT_EQ(pids.size(), 1u);
  const int pid = pids.front();

  // Another comes within the idle time and keeps the same server alive.
  const auto killedAt = Clock::now();
  killed.kill();
  Cli next(temp_, "next", 0);
  next.send({"FormatScalarTime", 0});
  ASSERT_TRUE(next.waitFor("call", "FormatScalarTime")) << next.output();
  if (serverPids() != pids && msSince(killedAt) >= kIdleMs)
    GTEST_SKIP() << "the next client took " << msSince(killedAt) << " ms to start and call, past the idle time of "
                 << kIdleMs << " ms: the machine is too busy to show a client arriving within it";
  EXPECT_EQ(serverPids(), pids) << "a second server was started";
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
  EXPECT_EQ(::kill(pid, 0), 0) << "the server ended while a client held it";

  // Taken before the last client lets go: the server's idle time cannot
  // begin earlier, however late this thread sees the client end.
  const auto released = Clock::now();
  next.close();
  ASSERT_EQ(next.program().waitExit(kEndsMs), 0) << next.output();
  ASSERT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30))) << "the server never ended";
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count();
  // The idle time and the pause after it.
  EXPECT_GE(after, kIdleMs) << "ended before its idle time";
}

// How long `cli` takes to answer a call the control answers at once: from
// the line sent to the answer printed, seen at the wait's own pace.
long long msToAnswer(Cli& cli, std::size_t answered) {
  const auto asked = Clock::now();
  cli.send({"FormatScalarTime", 0});
  if (!cli.waitFor("call", "FormatScalarTime", Json::object(), answered + 1)) return -1;
  return msSince(asked);
}

// One page meets every bound its texts and its query queue have, with a
// control whose login the recorder refuses, so its queries wait for ever:
// texts and cookies one character past their bound (and one of a million)
// are refused with a sentence; queries past the queue's bound and what it
// opens past the Tavrel's bound are refused with a sentence; each refusal
// is a WARN naming its setting, and the queries that go with its control
// are counted in one. Beside it another page's control, events, query,
// answers and log lines lose nothing.
TEST_F(TavrelServer, APageAtTheBoundsOfItsTextsAndQueriesCostsAnotherPageNothing) {
  // Where no recorder listens, held by the test so that none can.
  const test::RefusingPort vacant;
  constexpr int kQueriesWaiting = 8;
  constexpr int kQueriesPast = 200;
  ::setenv("ZUR_QUERIES_WAITING", std::to_string(kQueriesWaiting).c_str(), 1);
  ::setenv("ZUR_CONTROL_NAMES_OPEN", "4", 1);
  // Events slow enough that a loaded machine delivers them as they come:
  // the other page's query waits behind its control's events.
  lvtest::RecorderUnderTest recorder({"--password", kSecret, "--event-interval", "0.5", "--channels", "1", "--size",
                                      "176x144", "--fps", "5"});
  ASSERT_GT(recorder.port(), 0);
  Cli other(temp_, "other", 1000);
  ASSERT_TRUE(openControl(other, recorder.port())) << other.output() << serverLog();
  long long slowest = msToAnswer(other, 0);

  Cli page(temp_, "page", 1000);
  page.send({"OpenControl", "A", "127.0.0.1", recorder.port(), lvtest::kUser, "wrong", "", "onA", ":auth:"});
  ASSERT_TRUE(page.waitFor("page", "onA", {{"Event", "AccessDenied"}})) << page.output();
  page.send({"OpenQueryQueue", "A", "QA", "onQueryA", ""});
  const std::string atBound(4096, 'k');
  for (int i = 0; i < kQueriesWaiting + kQueriesPast; ++i) page.send({"QueryEvent", "QA", atBound, "", 0, 0});
  page.send({"QueryEvent", "QA", atBound + "k", "", 0, 0});
  page.send({"QueryEvent", "QA", std::string(1000000, 'k'), "", 0, 0});
  page.send({"OpenControl", "B", std::string(4097, '1'), 1, "u", "p", "", "", ""});
  for (const char* player : {"P1", "P2", "P3"}) page.send({"OpenLivePlayer", "A", player, "1", 0, 0, 64, 48, ""});
  // Meanwhile the other page queries, and is answered.
  other.send({"OpenQueryQueue", "C", "Q", "onQuery", ""});
  other.send({"QueryEvent", "Q", "other", "", 0, 0});
  slowest = std::max(slowest, msToAnswer(other, 1));
  ASSERT_TRUE(page.waitFor("call", "OpenLivePlayer", Json::object(), 3)) << page.output();
  slowest = std::max(slowest, msToAnswer(other, 2));

  const auto answers = [&](const std::string& method) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Json& line : page.find("call", method))
      out.emplace_back(line["hr"].get<std::string>(), line.value("description", ""));
    return out;
  };
  const auto queries = answers("QueryEvent");
  ASSERT_EQ(queries.size(), static_cast<std::size_t>(kQueriesWaiting + kQueriesPast + 2));
  const std::string full = "Query queue \"QA\" has 8 queries waiting, the most it may (QueriesWaiting); give this "
                           "one once one of them has run.";
  const auto past = queries.begin() + kQueriesWaiting;
  EXPECT_EQ(std::count(queries.begin(), past, std::pair<std::string, std::string>{"0x00000000", ""}), kQueriesWaiting);
  EXPECT_EQ(std::count(past, past + kQueriesPast, std::pair<std::string, std::string>{"0x8007000E", full}),
            kQueriesPast)
      << "the first past the bound: " << past->first << " " << past->second;
  EXPECT_EQ(queries[kQueriesWaiting + kQueriesPast],
            (std::pair<std::string, std::string>{"0x80070057", "Cookie is 4097 characters long; a text a page gives "
                                                               "may have at most 4096 (PageTextChars)."}));
  EXPECT_EQ(queries.back(), (std::pair<std::string, std::string>{"0x80070057", "Cookie is 1000000 characters long; a "
                                                                               "text a page gives may have at most "
                                                                               "4096 (PageTextChars)."}));
  EXPECT_EQ(answers("OpenControl").back(),
            (std::pair<std::string, std::string>{"0x80070057", "RemoteHost is 4097 characters long; a text a page "
                                                               "gives may have at most 4096 (PageTextChars)."}));
  const auto players = answers("OpenLivePlayer");
  ASSERT_EQ(players.size(), 3u);
  EXPECT_EQ(players[1].first, "0x00000000");
  EXPECT_EQ(players[2], (std::pair<std::string, std::string>{
                            "0x8007000E", "This Tavrel holds 4 controls, players and query queues open, the most it "
                                          "may (ControlNamesOpen); open this one under a name already open, or on "
                                          "another Tavrel."}));

  // The other page: its query whole, its events without a gap, its control
  // logged in, and its own log line there.
  ASSERT_TRUE(other.waitFor("page", "onQuery", {{"Event", "EndQuery"}, {"Cookie", "other"}})) << other.output();
  EXPECT_GT(other.find("page", "onQuery", {{"Event", "Query.Event"}, {"Cookie", "other"}}).size(), 0u);
  other.send({"OpenControl", "Down", "127.0.0.1", vacant.port(), "u", "p", "", "", ""});
  other.send({"PtzControl", "Down", "1", "left", 1, 0, 0});
  ASSERT_TRUE(other.waitFor("call", "PtzControl")) << other.output();
  EXPECT_TRUE(test::eventually(
      [&] { return linesWith(serverLog(), "Down: the control's connection is not logged in; the device command") == 1; },
      std::chrono::seconds(30)))
      << serverLog();
  const std::size_t got = entryNumbers(other).size();
  EXPECT_TRUE(test::eventually([&] { return entryNumbers(other).size() >= got + 5; }, std::chrono::seconds(60)));
  EXPECT_EQ(entriesMissed(entryNumbers(other)), std::vector<int>{}) << other.output();
  EXPECT_TRUE(other.find("page", "onEvent", {{"Event", "Disconnected"}}).empty()) << other.output();

  // Each refusal said, naming its setting; the burst of refused queries
  // thinned, all of them counted once the burst is told.
  page.close();
  // Its calls past the bounds failed: the status says so.
  ASSERT_EQ(page.program().waitExit(60000), 1) << page.output();
  EXPECT_TRUE(test::eventually(
      [&] {
        return test::alikeLines(serverLog(), "the most QueriesWaiting allows").total() ==
               static_cast<std::uint64_t>(kQueriesPast);
      },
      std::chrono::seconds(30)))
      << test::alikeLines(serverLog(), "the most QueriesWaiting allows").total() << " of " << kQueriesPast;
  EXPECT_EQ(linesWith(serverLog(), "QueryEvent() refused: Cookie is 4097 characters long, past PageTextChars 4096"), 1);
  EXPECT_EQ(linesWith(serverLog(), "QueryEvent() refused: Cookie is 1000000 characters long, past PageTextChars 4096"),
            1);
  EXPECT_EQ(linesWith(serverLog(), "OpenControl() refused: RemoteHost is 4097 characters long"), 1);
  EXPECT_EQ(linesWith(serverLog(), "OpenLivePlayer() refused: 4 controls, players and query queues are open, the most "
                                   "ControlNamesOpen allows"),
            1);
  EXPECT_TRUE(test::eventually(
      [&] {
        return linesWith(serverLog(), "queries: the control went before 8 queries waiting had run; they were not run: "
                                      "query queue QA 8") == 1;
      },
      std::chrono::seconds(30)))
      << serverLog();
  EXPECT_EQ(serverLog().find(std::string(4097, 'k')), std::string::npos) << "a page's text past its bound was logged";

  slowest = std::max(slowest, msToAnswer(other, 3));
  std::printf("the other page's slowest answer beside the bounded page took %lld ms\n", slowest);
  RecordProperty("otherPageSlowestAnswerMs", static_cast<int>(slowest));
  other.close();
  // Its command to the control that never logged in failed.
  EXPECT_EQ(other.program().waitExit(kEndsMs), 1) << other.output();
}

// The bytes of the server's log, its rolled files with it.
std::uint64_t logBytes(const std::string& folder) {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind("i0.fvk.log", 0) == 0) bytes += entry.file_size();
  return bytes;
}

// A page giving long texts of its own, each new, for ten seconds: hosts and
// users of `wide` after a name of its own, on controls it reopens, each
// call waiting for room in the pipe (the server's pace). The calls it made
// and the whole seconds they took, its end included.
struct Flood {
  int calls = 0;
  long long seconds = 0;
};
Flood floodWithLongNewTexts(Cli& page, const std::string& wide) {
  Flood flood;
  const auto start = Clock::now();
  for (; Clock::now() - start < std::chrono::seconds(10); ++flood.calls) {
    const std::string mine = test::lettersFor(flood.calls);
    page.send({"OpenControl", test::lettersFor(flood.calls % 100), mine + wide, 1, mine + wide, "p", "", "", ""});
  }
  page.close();
  EXPECT_EQ(page.program().waitExit(120000), 0) << page.output().substr(0, 4000);
  flood.seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  return flood;
}

// A page giving long texts of its own, each new, for ten seconds: hosts and
// users of 4000 characters of four bytes each, on controls it reopens. The
// server's log grows by no more than its bytes a second, however many
// lines each call makes and however long the texts, and its first line
// stays.
TEST_F(TavrelServer, APagesLongNewTextsGrowTheServersLogByItsBytesASecondAndItsFirstLineStays) {
  // Where no recorder listens, held by the test so that none can.
  const test::RefusingPort vacant;
  Cli page(temp_, "page", 0);
  page.send({"OpenControl", "C", "127.0.0.1", vacant.port(), "u", "p", "", "", ""});
  ASSERT_TRUE(page.waitFor("call", "OpenControl")) << page.output();
  const std::string folder = temp_.path("data") + "/Vantorel";
  const std::string firstLine = serverLog().substr(0, serverLog().find('\n') + 1);
  ASSERT_FALSE(firstLine.empty());
  const std::uint64_t before = logBytes(folder);
  std::string wide;
  for (int i = 0; i < 4000; ++i) wide += "\xf0\x9d\x95\x99";
  const auto [calls, seconds] = floodWithLongNewTexts(page, wide);
  const std::uint64_t grown = logBytes(folder) - before;
  std::printf("%d calls in %lld s grew the server's log by %llu bytes\n", calls, static_cast<long long>(seconds),
              static_cast<unsigned long long>(grown));
  RecordProperty("logBytesGrown", std::to_string(grown));
  EXPECT_LE(grown, static_cast<std::uint64_t>(kFileBytesPerSecond) * static_cast<std::uint64_t>(seconds + 2));
  EXPECT_EQ(serverLog().rfind(firstLine, 0), 0u) << "the log was turned over";
  EXPECT_EQ(serverLog().find(wide.substr(0, 4 * kLogTextLimit)), std::string::npos)
      << "a page's text was logged past a few hundred bytes";
}

// A server started by hand shows its log on its console too. A page giving
// long texts of its own, each new, for ten seconds grows that console by no
// more than a console's bytes a second, its warnings' room past the total
// with them, however many lines each refused call makes.
TEST_F(TavrelServer, StartedByHandItsConsoleGrowsByAConsolesBytesASecondThroughAPagesFlood) {
  ::setenv("ZUR_IDLE_SHUTDOWN_MS", "600000", 1);
  const std::string console = temp_.path("by-hand.out");
  test::ChildProgram byHand(test::besideTestProgram("tools/tavrel"), {}, console);
  ASSERT_TRUE(byHand.waitFor("executing macro: i0.fvk.init", 60000)) << byHand.output();
  const test::RefusingPort vacant;
  Cli page(temp_, "page", 0);
  page.send({"OpenControl", "C", "127.0.0.1", vacant.port(), "u", "p", "", "", ""});
  ASSERT_TRUE(page.waitFor("call", "OpenControl")) << page.output();
  // Servers COM starts say -Embedding: none was, the page is this one's.
  ASSERT_TRUE(serverPids().empty()) << "the page was served by a server COM started";
  const std::uint64_t before = std::filesystem::file_size(console);
  const std::string wide(4000, 'w');
  const auto [calls, seconds] = floodWithLongNewTexts(page, wide);
  const std::uint64_t grown = std::filesystem::file_size(console) - before;
  std::printf("%d calls in %lld s grew the server's console by %llu bytes\n", calls, static_cast<long long>(seconds),
              static_cast<unsigned long long>(grown));
  RecordProperty("consoleBytesGrown", std::to_string(grown));
  const std::uint64_t most = std::uint64_t{AlikeLineThrottle::kWarningsPastTotal} * kConsoleBytesPerSecond *
                             static_cast<std::uint64_t>(seconds + 2);
  EXPECT_LE(grown, most);
  // A machine too busy to let the page send more than the console may
  // write shows nothing of the thinning either way.
  if (static_cast<std::uint64_t>(calls) * wide.size() <= most)
    GTEST_SKIP() << calls << " calls could not flood the console past its budget on this machine";
}

// A host of its own shape for `n`: "h.h-h.h", a word and a mark for each
// bit, so that no two hosts are lines of one family.
std::string hostShapedFor(int n) {
  std::string host = "h";
  for (unsigned bits = static_cast<unsigned>(n) + 1; bits > 0; bits >>= 1) host += bits & 1 ? ".h" : "-h";
  return host;
}

// A page floods the log as fast as it can: reopening its control on one
// recorder, opening controls of ever new names there, or on hosts of ever
// new shapes. Meanwhile another client opens a control on another recorder
// it cannot reach, and one whose login the demo recorder refuses: in every
// round its warnings and its other lines about them are written.
TEST_F(TavrelServer, AnotherClientsLinesAreWrittenThroughAPagesFloodsOfEverNewKinds) {
  // Where no recorder listens, held by the test so that none can; the other
  // page's recorder that cannot be reached is at an address of its own.
  const test::RefusingPort vacant;
  const test::RefusingPort vacantElsewhere("127.0.0.2");
  const int nobody = vacant.port();
  const std::string elsewhere = "127.0.0.2:" + std::to_string(vacantElsewhere.port());
  lvtest::RecorderUnderTest recorder({"--password", kSecret, "--channels", "1", "--size", "176x144", "--fps", "5"});
  ASSERT_GT(recorder.port(), 0);
  const struct {
    const char* flood;
    std::function<Json(int)> call;
  } floods[] = {
      {"one control reopened", [&](int) { return Json{"OpenControl", "C", "127.0.0.1", nobody, "u", "p", "", "", ""}; }},
      // Within ControlNamesOpen, so that every call opens a control.
      {"ever new names",
       [&](int i) { return Json{"OpenControl", test::lettersFor(i % 128), "127.0.0.1", nobody, "u", "p", "", "", ""}; }},
      {"hosts of ever new shapes",
       [&](int i) { return Json{"OpenControl", "C", hostShapedFor(i), nobody, "u", "p", "", "", ""}; }},
  };
  int round = 0;
  for (const auto& f : floods) {
    const std::string r = std::to_string(++round);
    const std::size_t from = serverLog().size();
    Cli flooder(temp_, "flooder" + r, 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      for (int i = 0; !stop; ++i) flooder.send(f.call(i));
    });
    // The flood is thinned: a count of its lines left out has been told.
    EXPECT_TRUE(test::eventually(
        [&] { return serverLog().find(" lines left out)", from) != std::string::npos; }, std::chrono::seconds(120)))
        << f.flood << "\n" << serverLog().substr(from, 4000);

    Cli other(temp_, "other" + r, 0);
    other.send({"OpenControl", "VC" + r, "127.0.0.2", vacantElsewhere.port(), "u", "p", "", "", ""});
    other.send({"OpenControl", "RC" + r, "127.0.0.1", recorder.port(), lvtest::kUser, "wrong", "", "", ""});
    const std::string about[] = {"VC" + r + ": cannot reach the recorder at " + elsewhere,
                                 "RC" + r + ": the recorder at 127.0.0.1:" + std::to_string(recorder.port()) +
                                     " refused user 'u'",
                                 "Address='127.0.0.2'", "connect to " + elsewhere + " failed"};
    const auto written = [&] {
      const std::string log = serverLog();
      return std::all_of(std::begin(about), std::end(about),
                         [&](const std::string& line) { return log.find(line, from) != std::string::npos; });
    };
    EXPECT_TRUE(test::eventually(written, std::chrono::seconds(60))) << f.flood << "\n" << serverLog().substr(from);
    EXPECT_TRUE(other.waitFor("call", "OpenControl", Json::object(), 2)) << other.output();
    for (const Json& answer : other.find("call", "OpenControl")) EXPECT_EQ(answer["hr"], "0x00000000") << f.flood;
    stop = true;
    flood.join();
  }
}

// A page that made its control the control's own event sink and site,
// with a control logged in to a recorder, leaves nothing behind when it
// goes: the control closes what it holds, the sinks and the site that kept
// it alive among them, and the server ends its idle time later.
TEST_F(TavrelServer, AControlAdvisedAsItsOwnSinkAndSiteGoesWithItsPageAndTheServerEnds) {
  lvtest::RecorderUnderTest recorder({"--password", kSecret, "--event-interval", "0.2", "--channels", "1", "--size",
                                      "176x144", "--fps", "5"});
  ASSERT_GT(recorder.port(), 0);
  com::CoInitialize(nullptr);
  {
    com::ComPtr<com::IDispatch> control;
    ASSERT_EQ(com::hresultName(com::CoCreateInstance(kTavrelClsid, nullptr, com::CLSCTX_LOCAL_SERVER,
                                                     com::IDispatch::kIid, control.putVoid())),
              "S_OK");
    com::ComPtr<com::IConnectionPointContainer> points;
    com::ComPtr<com::IConnectionPoint> events;
    ASSERT_EQ(control->QueryInterface(com::IConnectionPointContainer::kIid, points.putVoid()), com::S_OK);
    ASSERT_EQ(points->FindConnectionPoint(kTavrelEventsIid, events.put()), com::S_OK);
    for (int i = 0; i < 3; ++i) {
      com::DWORD cookie = 0;
      ASSERT_EQ(events->Advise(control.get(), &cookie), com::S_OK);
    }
    com::ComPtr<com::IOleObject> ole;
    ASSERT_EQ(control->QueryInterface(com::IOleObject::kIid, ole.putVoid()), com::S_OK);
    ASSERT_EQ(ole->SetClientSite(control.get()), com::S_OK);
    com::ComPtr<ITavrel> typed(new TavrelProxy(control.get()));
    using com::Bstr;
    const Bstr c = Bstr::fromUtf8("C"), host = Bstr::fromUtf8("127.0.0.1"), user = Bstr::fromUtf8(lvtest::kUser),
               password = Bstr::fromUtf8(kSecret), none = Bstr::fromUtf8(""), function = Bstr::fromUtf8("onEvent"),
               words = Bstr::fromUtf8(":conn::auth::userlog:");
    ASSERT_EQ(typed->OpenControl(c.get(), host.get(), recorder.port(), user.get(), password.get(), none.get(),
                                 function.get(), words.get()),
              com::S_OK);
    ASSERT_TRUE(test::eventually([&] { return serverLog().find("onEvent: UserAuthorized") != std::string::npos; },
                                 std::chrono::seconds(60)))
        << serverLog();
  }
  // Its proxies released, the page's connection ends.
  const std::vector<int> pids = serverPids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(test::eventually(
      [&] {
        win::MSG msg;
        while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
        return ::kill(pids.front(), 0) != 0;
      },
      std::chrono::seconds(60)))
      << "the server never ended\n"
      << serverLog();
  EXPECT_NE(serverLog().find("its client went; the control closes what it holds"), std::string::npos) << serverLog();
  com::CoUninitialize();
}

// The server ended, and the next one is started afresh with the settings
// the test has now.
void endServer(const std::vector<int>& pids) {
  for (int pid : pids) ::kill(pid, SIGKILL);
  for (int pid : pids) test::eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30));
}

// What a page's calls make the server keep is held to its client's account
// and to the server's total: the call that would pass either is refused
// with a sentence naming the setting and a WARN, and another page keeps
// what it holds and is answered; once the page goes, what it held is free
// again. Controls on a port nobody listens on: no event is charged.
TEST_F(TavrelServer, PastItsAccountOrTheServersTotalAPagesCallIsRefusedAndAnotherPageLosesNothing) {
  // Where no recorder listens, held by the test so that none can.
  const test::RefusingPort vacant;
  // Room for a Tavrel and three and a half controls a client, besides its
  // connection (8 KiB), the buffer its frames are read into (4 KiB for
  // frames this small), its sink (256 bytes) and the entries of the two
  // objects lent to it, the Tavrel and its connection point (256 bytes
  // each); in the total, for the other page's Tavrel and control too.
  const std::int64_t kTavrel = com::cost::kTavrel.bytes + 8 * 1024 + 4 * 1024 + 256 + 2 * 256,
                     kControl = com::cost::kControl.bytes;
  const struct {
    const char* variable;
    std::int64_t limit;
    const char* setting;
    bool otherMayOpenMore;
  } cases[] = {
      {"ZUR_COM_ACCOUNT_BYTES", kTavrel + 3 * kControl + kControl / 2, "ComAccountBytes", true},
      {"ZUR_COM_SERVER_BYTES", 2 * kTavrel + 4 * kControl + kControl / 2, "ComServerBytes", false},
  };
  const auto openControl = [&](Cli& cli, const std::string& name, std::size_t answered) {
    cli.send({"OpenControl", name, "127.0.0.1", vacant.port(), "u", "p", "", "", ""});
    EXPECT_TRUE(cli.waitFor("call", "OpenControl", Json::object(), answered)) << cli.output();
    const std::vector<Json> calls = cli.find("call", "OpenControl");
    return calls.size() < answered ? Json() : calls[answered - 1];
  };
  // The total alone: none of it kept for newcomers.
  ::setenv("ZUR_COM_RESERVE_BYTES", "0", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ::setenv(c.variable, std::to_string(c.limit).c_str(), 1);
    Cli other(temp_, std::string("other-") + c.setting, 0);
    EXPECT_EQ(openControl(other, "O1", 1)["hr"], "0x00000000");
    Cli page(temp_, std::string("page-") + c.setting, 0);
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(openControl(page, "C" + std::to_string(i), i)["hr"], "0x00000000");
    const Json refused = openControl(page, "C4", 4);
    EXPECT_EQ(refused["hr"], "0x8007000E") << refused;
    EXPECT_NE(refused.value("description", "").find(std::string("(") + c.setting + ")."), std::string::npos)
        << refused;
    // The other page's control is open (a command to it meets its login,
    // not its name), and the page is answered.
    other.send({"ChannelControl", "O1", "1", "x", "y"});
    ASSERT_TRUE(other.waitFor("call", "ChannelControl")) << other.output();
    EXPECT_EQ(other.result("ChannelControl").value().value("description", ""),
              "The control's connection to its recorder is not logged in.");
    if (c.otherMayOpenMore) EXPECT_EQ(openControl(other, "O2", 2)["hr"], "0x00000000");
    EXPECT_EQ(linesWith(serverLog(), std::string("(") + c.setting + ")"), 1) << serverLog();

    page.close();
    // C4 was refused, and the other's command met no login: both say so.
    ASSERT_EQ(page.program().waitExit(kEndsMs), 1) << page.output();
    ASSERT_TRUE(test::eventually([&] { return linesWith(serverLog(), "~CTavrel()") >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(openControl(other, "O3", c.otherMayOpenMore ? 3 : 2)["hr"], "0x00000000")
        << "what the page that went held is still charged";
    other.close();
    EXPECT_EQ(other.program().waitExit(kEndsMs), 1) << other.output();
    ::unsetenv(c.variable);
    endServer(serverPids());
    ::unlink((temp_.path("data") + "/Vantorel/i0.fvk.log").c_str());
  }
  ::unsetenv("ZUR_COM_RESERVE_BYTES");
}

// After a round of work a page makes the server keep (controls, query
// queues with queries waiting, players), what the server's heap holds
// beyond its start is within what the ledger charges and the fixed margin
// the server allows itself (what it makes once for its first page: its
// engine's tables, its window layer): a road that keeps memory uncharged
// fails this whatever the road is. The server says both in one line on
// SIGUSR1.
TEST_F(TavrelServer, AfterAPagesRoundOfWorkTheHeapBeyondItsStartIsWithinWhatTheLedgerCharges) {
  constexpr std::int64_t kMargin = com::HeapGauge::kOwnBytes;
  const test::RefusingPort vacant;
  Cli page(temp_, "page", 0);
  const std::string cookie(4096, 'c');
  std::size_t calls = 0;
  for (int c = 0; c < 16; ++c) {
    const std::string control = "C" + std::to_string(c);
    page.send({"OpenControl", control, "127.0.0.1", vacant.port(), "u", "p", "", "", ""});
    page.send({"OpenLivePlayer", control, "P" + std::to_string(c), "1", 0, 0, 320, 240, ""});
    page.send({"OpenQueryQueue", control, "Q" + std::to_string(c), "onQuery", ""});
    for (int q = 0; q < 32; ++q) page.send({"QueryEvent", "Q" + std::to_string(c), cookie, "", 0, 1e9});
    calls += 3 + 32;
  }
  page.send({"FormatScalarTime", 0});
  ASSERT_TRUE(page.waitFor("call", "FormatScalarTime")) << page.output();
  for (const char* m : {"OpenControl", "OpenLivePlayer", "OpenQueryQueue", "QueryEvent"})
    for (const Json& call : page.find("call", m)) ASSERT_EQ(call["hr"], "0x00000000") << call;
  ASSERT_EQ(page.find("call", "QueryEvent").size() + 3 * 16, calls);

  const std::vector<int> pids = serverPids();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(pids.front(), SIGUSR1), 0);
  const std::regex said("com: memory: heap ([0-9]+) bytes in use, (-?[0-9]+) from the start; ledger ([0-9]+) bytes, "
                        "([0-9]+) descriptors, ([0-9]+) clients");
  std::smatch m;
  std::string log;
  ASSERT_TRUE(test::eventually([&] { return std::regex_search(log = serverLog(), m, said); },
                               std::chrono::seconds(30)))
      << log;
  const std::int64_t fromStart = std::stoll(m[2]), ledger = std::stoll(m[3]);
  EXPECT_EQ(m[5], "1");
  EXPECT_GE(std::stoll(m[4]), 16 * 2);
  EXPECT_GT(ledger, 16 * 32 * 4096) << m[0];
  EXPECT_LE(fromStart, ledger + kMargin) << m[0];
  page.close();
  EXPECT_EQ(page.program().waitExit(kEndsMs), 0) << page.output();
}

// What the server's ledger charges, by its own count: asked with SIGUSR1,
// it says so in its log. None when it did not say within the wait.
std::optional<std::int64_t> ledgerSays(int pid, const std::function<std::string()>& log) {
  const std::regex said("com: memory: heap -?[0-9]+ bytes in use, -?[0-9]+ from the start; ledger ([0-9]+) bytes");
  const auto count = [&] {
    const std::string text = log();
    return std::distance(std::sregex_iterator(text.begin(), text.end(), said), std::sregex_iterator());
  };
  const auto before = count();
  if (::kill(pid, SIGUSR1) != 0) return std::nullopt;
  if (!test::eventually([&] { return count() > before; }, std::chrono::seconds(30))) return std::nullopt;
  const std::string text = log();
  std::smatch last;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), said); it != std::sregex_iterator(); ++it) last = *it;
  return std::stoll(last[1]);
}

// A stream's pictures are charged where they are decoded, at the size the
// decoder keeps, for every kind of player a page opens: a plain player, a
// fast one (decoded by a worker apartment) and the simple console (its own
// apartment's player), on a recorder whose stream headers say half of each
// side of what its pictures hold. Where the client's account has room for
// what the header says and not for what the decoder keeps, the player is
// closed with a WARN and the page is answered still. Each on a server of
// its own.
TEST_F(TavrelServer, EveryPlayerKindIsChargedForThePicturesItsDecoderKeepsWhateverItsHeaderSays) {
  constexpr int kWidth = 1280, kHeight = 720;
  lvtest::RecorderUnderTest recorder({"--password", kSecret, "--size", std::to_string(kWidth) + "x" +
                                      std::to_string(kHeight), "--fps", "5", "--hostile", "lying-sizes@0",
                                      "--hostile-channel", "1"});
  ASSERT_GT(recorder.port(), 0);
  const std::int64_t pictures = com::cost::pictures(kWidth, kHeight).bytes;
  // What a client holds besides what it opens: its connection, its frames'
  // buffer, the records its recorder connections are reading.
  constexpr std::int64_t kBeside = 512 * 1024;
  const Json control = {"OpenControl", "C", "127.0.0.1", recorder.port(), lvtest::kUser, kSecret, "", "", ""};
  const auto player = [](const char* options) { return Json{"OpenLivePlayer", "C", "P", "1", 0, 0, 64, 48, options}; };
  const struct {
    const char* kind;
    std::vector<Json> calls;
    std::int64_t opened;
    const char* closed;  // what the server's log says of a player refused
  } cases[] = {
      {"plain", {control, player("")},
       com::cost::kTavrel.bytes + com::cost::kControl.bytes + com::cost::player(64, 48, false).bytes,
       "player P of control C closed: its stream's pictures of 1280 x 720 pixels would take"},
      {"fast", {control, player(":fast:")},
       com::cost::kTavrel.bytes + com::cost::kControl.bytes + com::cost::player(64, 48, true).bytes,
       "player P of control C closed: its stream's pictures of 1280 x 720 pixels would take"},
      {"console",
       {{"OpenSimpleConsole", "127.0.0.1", recorder.port(), lvtest::kUser, kSecret, "1", ""}},
       com::cost::kTavrel.bytes + com::cost::kConsole.bytes,
       "shows nothing more: its stream's pictures of 1280 x 720 pixels would take"},
  };
  for (const auto& c : cases)
    for (const bool room : {true, false}) {
      SCOPED_TRACE(std::string(c.kind) + (room ? ", room" : ", room for what the header says alone"));
      if (!room) ::setenv("ZUR_COM_ACCOUNT_BYTES", std::to_string(c.opened + kBeside + pictures / 2).c_str(), 1);
      Cli page(temp_, std::string("page-") + c.kind + (room ? "" : "-refused"), 0);
      ::unsetenv("ZUR_COM_ACCOUNT_BYTES");
      for (const Json& call : c.calls) page.send(call);
      page.send({"FormatScalarTime", 0});
      ASSERT_TRUE(page.waitFor("call", "FormatScalarTime")) << page.output();
      for (const Json& call : c.calls)
        EXPECT_EQ(page.result(call[0].get<std::string>()).value()["hr"], "0x00000000") << page.output();
      const std::vector<int> pids = serverPids();
      ASSERT_EQ(pids.size(), 1u);
      if (room) {
        std::optional<std::int64_t> ledger;
        EXPECT_TRUE(test::eventually(
            [&] {
              ledger = ledgerSays(pids.front(), [&] { return serverLog(); });
              return ledger.value_or(0) >= c.opened + pictures;
            },
            std::chrono::seconds(60)))
            << "the ledger charges " << ledger.value_or(-1) << " bytes, less than the " << c.opened
            << " opened and the " << pictures << " of the pictures of " << kWidth << " x " << kHeight;
      } else {
        EXPECT_TRUE(test::eventually([&] { return linesWith(serverLog(), c.closed) == 1; }, std::chrono::seconds(60)))
            << serverLog();
        page.send({"FormatScalarTime", 1});
        EXPECT_TRUE(page.waitFor("call", "FormatScalarTime", Json::object(), 2)) << page.output();
      }
      page.close();
      EXPECT_EQ(page.program().waitExit(kEndsMs), 0) << page.output();
      endServer(pids);
      ::unlink((temp_.path("data") + "/Vantorel/i0.fvk.log").c_str());
    }
}

// A page whose controls' recorder sockets would take every descriptor the
// process may have: past what the server gives its clients (its limit less
// a reserve for accepting) and the last of that, kept for clients that hold
// little, the control is refused with a sentence, and a new client is
// served: it opens a control of its own and is answered.
TEST_F(TavrelServer, AtADescriptorLimitAPagesRecorderSocketsWouldFillANewClientIsServed) {
  constexpr int kControls = 256;
  ::setenv("ZUR_CONTROL_NAMES_OPEN", std::to_string(kControls).c_str(), 1);
  // A recorder that takes every connection and never says a word: the
  // kernel completes them on its queue, which nobody accepts from.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 1024), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const int port = ntohs(a.sin_port);
  // The server COM starts inherits the limit.
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlimit limit = before;
  limit.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  struct Restore {
    rlimit to;
    int fd;
    ~Restore() {
      ::setrlimit(RLIMIT_NOFILE, &to);
      ::close(fd);
    }
  } restore{before, silent};

  Cli page(temp_, "page", 0);
  for (int i = 0; i < kControls; ++i)
    page.send({"OpenControl", "C" + std::to_string(i), "127.0.0.1", port, "u", "p", "", "", ""});
  ASSERT_TRUE(page.waitFor("call", "OpenControl", Json::object(), kControls)) << page.output();
  std::size_t opened = 0;
  Json first;
  for (const Json& call : page.find("call", "OpenControl")) {
    if (call["hr"] == "0x00000000")
      ++opened;
    else if (first.is_null())
      first = call;
  }
  EXPECT_GT(opened, 64u);
  ASSERT_FALSE(first.is_null()) << "every control was opened";
  EXPECT_EQ(first["hr"], "0x8007000E") << first;
  EXPECT_NE(first.value("description", "").find("(ComReserveDescriptors)."), std::string::npos) << first;
  // The controls connect from the server's loop, after their calls: a
  // socket each.
  const std::vector<int> pids = serverPids();
  ASSERT_EQ(pids.size(), 1u);
  const auto descriptors = [&] {
    const std::string fds = "/proc/" + std::to_string(pids.front()) + "/fd";
    return std::distance(std::filesystem::directory_iterator(fds), std::filesystem::directory_iterator{});
  };
  EXPECT_TRUE(test::eventually([&] { return descriptors() >= static_cast<long>(opened); }, std::chrono::seconds(60)))
      << descriptors() << " descriptors open for " << opened << " controls";

  Cli next(temp_, "next", 0);
  next.send({"OpenControl", "N", "127.0.0.1", port, "u", "p", "", "", ""});
  ASSERT_TRUE(next.waitFor("call", "OpenControl")) << "a new client was not served\n" << next.output();
  EXPECT_EQ(next.result("OpenControl").value()["hr"], "0x00000000") << next.output();
  next.send({"FormatScalarTime", 0});
  EXPECT_TRUE(next.waitFor("call", "FormatScalarTime")) << "a new client was not served\n" << next.output();
  EXPECT_EQ(next.result("FormatScalarTime").value()["hr"], "0x00000000");
  next.close();
  page.close();
  EXPECT_EQ(next.program().waitExit(kEndsMs), 0) << next.output();
}

}  // namespace
}  // namespace ks
