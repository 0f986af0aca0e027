// host-demo as a page would use the host control, in processes of their
// own: the host loaded by class id in process, the live-view control in its
// server tavrel (the hosted class is an alias of it) logged in to the demo
// recorder, every live-view method reaching it (its refusals with their
// words) and its events fired again by the host; then the "Sulvane_"
// methods reaching the web-client control of the tests, which takes the
// live-view control's place, and back. Each test has its own runtime
// folder, registry and data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/com/InprocServer.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/Eventually.h"
#include "testsupport/JsonLinesClient.h"

namespace ks {
namespace {

using Json = test::JsonLinesClient::Json;
constexpr char kUser[] = "u";
constexpr char kSecret[] = "Pw-host-demo";

class HostDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string run = temp_.path("run");
    ::mkdir(run.c_str(), 0700);
    std::filesystem::create_directories(temp_.path("data/Vantorel"));
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("ZUR_REGISTRY_DIR", temp_.path("registry").c_str(), 1);
    ::setenv("APPDATA", temp_.path("data").c_str(), 1);
    ::setenv("ZUR_CONTROL_SNAPSHOT", temp_.path("control.png").c_str(), 1);
    ::setenv("ZUR_IDLE_SHUTDOWN_MS", "1500", 1);
    ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "30000", 1);
    ASSERT_EQ(run_("tools/tavrel", {"-RegServer"}), 0);
    ASSERT_EQ(run_("tools/host-demo", {"--register"}), 0);
    ASSERT_EQ(com::registerInprocLibrary(KS_HOST_LIBRARY_DIR "/libks_web_client_test.so", false), com::S_OK);
    recorder_ = std::make_unique<test::ChildProgram>(
        test::besideTestProgram("tools/zur-recorder"),
        std::vector<std::string>{"--port", "0", "--port-file", temp_.path("port"), "--channels", "1", "--size",
                                 "64x48", "--fps", "5", "--user", kUser, "--password", kSecret, "--event-interval",
                                 "0.1", "--transcript", temp_.path("transcript")},
        temp_.path("recorder.log"));
    ASSERT_TRUE(test::eventually([&] { return port() > 0; }, std::chrono::seconds(30))) << recorder_->output();
  }

  void TearDown() override {
    for (int pid : test::serverProcesses("tavrel", "APPDATA=" + temp_.path("data"))) ::kill(pid, SIGKILL);
  }

  int run_(const std::string& program, const std::vector<std::string>& args) {
    test::ChildProgram p(test::besideTestProgram(program), args, temp_.path("setup.out"));
    const int code = p.waitExit(30000);
    EXPECT_EQ(code, 0) << program << ": " << p.output();
    return code;
  }
  int port() const { return std::atoi(temp_.get("port").c_str()); }
  int transcriptCount(const std::string& text) const {
    const std::string t = temp_.get("transcript");
    int n = 0;
    for (std::size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++n;
    return n;
  }

  test::TempDir temp_{"ks-hostdemo"};
  std::unique_ptr<test::ChildProgram> recorder_;
};

TEST_F(HostDemo, TheHostDrivesTheLiveViewControlInItsServerThenTheWebClientControlOneAtATime) {
  test::JsonLinesClient host(temp_, "host", 1000, "tools/host-demo");
  host.send({"SetLanguage", "En"});
  // A simple console replaces the controls, so it comes first.
  host.send({"OpenSimpleConsole", "127.0.0.1", port(), kUser, kSecret, "1", ""});
  host.send({"OpenControl", "C1", "127.0.0.1", port(), kUser, kSecret, "", "onEvent", ":conn::auth::userlog:"});
  ASSERT_TRUE(host.waitFor("event", "EventCallback", {{"Event", "UserAuthorized"}})) << host.output();
  EXPECT_TRUE(host.find("page", "onEvent").empty()) << "the hosted control's page is the host's alone";

  host.send({"PtzControl", "C1", "1", "left", 3, 4, -5});
  host.send({"DriverControl", "C1", "1", "reboot", "now"});
  host.send({"ChannelControl", "C1", "1", "", ""});
  host.send({"ParseScalarTime", 2016, 9, 10, 4, 5, 3});
  host.send({"OpenLivePlayer", "C1", "P1", "1", 0, 0, 0, 0, ":embed::auto_fit:"});
  host.send({"OpenQueryQueue", "C1", "Q1", "onQuery", ""});
  host.send({"QueryEvent", "Q1", "cookie-1", "", 0, 0});
  for (const char* m : {"SetLanguage", "OpenControl", "PtzControl", "DriverControl", "ChannelControl",
                        "ParseScalarTime", "OpenLivePlayer", "OpenSimpleConsole", "OpenQueryQueue", "QueryEvent"}) {
    ASSERT_TRUE(host.waitFor("call", m)) << m << "\n" << host.output();
    EXPECT_EQ(host.result(m).value()["hr"], "0x00000000") << m;
  }
  const Json scalar = host.result("ParseScalarTime").value()["result"];
  ASSERT_TRUE(scalar.is_number()) << scalar;
  host.send({"FormatScalarTime", scalar.get<double>()});
  ASSERT_TRUE(host.waitFor("call", "FormatScalarTime")) << host.output();
  EXPECT_EQ(host.result("FormatScalarTime").value()["result"], "2016-09-10 4:5:3");
  EXPECT_TRUE(test::eventually([&] { return transcriptCount("<DeviceControl") >= 3; }, std::chrono::seconds(20)))
      << temp_.get("transcript");
  EXPECT_TRUE(host.waitFor("event", "EventCallback", {{"Event", "EndQuery"}, {"Cookie", "cookie-1"}}))
      << host.output();

  // The web-client control takes the live-view control's place.
  const Json web[] = {
      {"Sulvane_OpenSimpleConsole", "h", 80, "u", "p", "4", ""}, {"Sulvane_TakeJPEGSnapshot", "/x.jpg", ""},
      {"Sulvane_SerialPtzControl", "up", 1, 2},                  {"Sulvane_OpenFullConsole", "h", 81, ""},
      {"Sulvane_OpenFullConsole2", "h", 82, "u", "p", "sso", ""}, {"Sulvane_PlaySeek", 7.5, ""},
      {"Sulvane_ParseScalarTime", 2024, 1, 2, 0, 0, 0},           {"Sulvane_PlayerControl", "P", "1", 3.5, ""},
      {"Sulvane_ChangeLayout", "2x2", ""},
  };
  for (const Json& call : web) host.send(call);
  for (const Json& call : web) {
    const std::string m = call[0];
    ASSERT_TRUE(host.waitFor("call", m)) << m << "\n" << host.output();
    EXPECT_EQ(host.result(m).value()["hr"], "0x00000000") << m;
  }
  EXPECT_EQ(host.result("Sulvane_ParseScalarTime").value()["result"], 20240102.0);
  std::vector<std::string> told;
  for (const Json& line : host.find("event", "EventCallback"))
    if (line.contains("value")) told.push_back(line["value"]);
  EXPECT_EQ(told.size(), 9u) << host.output();
  if (told.size() == 9u) {
    EXPECT_EQ(told.front(), "OpenSimpleConsole(h, 80, u, p, 4, )");
    EXPECT_EQ(told.back(), "ChangeLayout(2x2, )");
  }

  // And back: a new live-view control.
  host.send({"SetLanguage", "Cht"});
  ASSERT_TRUE(host.waitFor("call", "SetLanguage", Json::object(), 2)) << host.output();
  EXPECT_EQ(host.find("call", "SetLanguage").back()["hr"], "0x00000000");

  host.close();
  EXPECT_EQ(host.program().waitExit(30000), 0) << host.output();
  const std::string log = temp_.get("data/Vantorel/Brenmor.log");
  int initialised = 0;
  for (std::size_t at = log.find(" initControl(): OK: "); at != std::string::npos;
       at = log.find(" initControl(): OK: ", at + 1))
    ++initialised;
  EXPECT_EQ(initialised, 3) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << "no password in the host's log";
}

// The live-view control refuses these in its server; the host forwards the
// refusal's words with its HRESULT, so the page reads what a page of the
// control itself reads (tavrel-cli's lines).
TEST_F(HostDemo, TheLiveViewControlsRefusalsReachThePageWithTheirWords) {
  test::JsonLinesClient host(temp_, "host", 0, "tools/host-demo");
  // Nobody serves this port, and the test holds it so that nobody can: the
  // control never logs in.
  const test::RefusingPort vacant;
  host.send({"OpenControl", "C", "127.0.0.1", vacant.port(), kUser, kSecret, "", "", ""});
  host.send({"PtzControl", "None", "1", "left", 1, 0, 0});
  host.send({"QueryEvent", "Q", "cookie", "", 0, 0});
  host.send({"OpenControl", std::string(1025, 'n'), "127.0.0.1", vacant.port(), kUser, kSecret, "", "", ""});
  host.send({"PtzControl", "C", "1", "left", 1, 0, 0});
  ASSERT_TRUE(host.waitFor("call", "PtzControl", Json::object(), 2)) << host.output();
  const struct {
    const char* method;
    std::size_t nth;
    const char* name;
    const char* description;
  } expected[] = {
      {"OpenControl", 0, nullptr, nullptr},
      {"PtzControl", 0, "E_INVALIDARG", "\"None\" is not a control open on this Tavrel."},
      {"QueryEvent", 0, "E_INVALIDARG", "\"Q\" is not a query queue open on this Tavrel."},
      {"OpenControl", 1, "E_INVALIDARG",
       "Control is 1025 characters long; a name a page gives may have at most 1024 (PageNameChars)."},
      {"PtzControl", 1, "E_FAIL", "The control's connection to its recorder is not logged in."},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.method) + " #" + std::to_string(e.nth));
    const auto found = host.find("call", e.method);
    ASSERT_GT(found.size(), e.nth) << host.output();
    EXPECT_EQ(found[e.nth].value("name", ""), e.name ? e.name : "") << found[e.nth];
    EXPECT_EQ(found[e.nth].value("description", ""), e.description ? e.description : "") << found[e.nth];
  }
  // The status says that calls failed, as tavrel-cli's does.
  host.close();
  EXPECT_EQ(host.program().waitExit(30000), 1) << host.output();
}

TEST_F(HostDemo, HelpAndUsageErrorsFollowTheCommandLineRules) {
  test::ChildProgram help(test::besideTestProgram("tools/host-demo"), {"--help"}, temp_.path("help.out"));
  EXPECT_EQ(help.waitExit(30000), 0);
  EXPECT_TRUE(help.has("Brenmor.VnHostControl.1"));
  test::ChildProgram bad(test::besideTestProgram("tools/host-demo"), {"--nonsense"}, temp_.path("bad.out"));
  EXPECT_EQ(bad.waitExit(30000), 2);
}

}  // namespace
}  // namespace ks
