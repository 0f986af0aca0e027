// The demo pair as separate processes: activation by ProgID starts the
// server, calls with every argument kind cross, an event handler calls back
// into the server from inside the event, a page function behind the client
// site is called from the server, two clients share one server, and a
// client killed with SIGKILL leaves the server's lock count at zero so it
// ends after its idle time. Each test has its own runtime folder and
// registry, so tests never meet.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include "testsupport/ChildProgram.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace ks::test {
namespace {

class ComDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string run = temp_.path("run");
    ::mkdir(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("ZUR_REGISTRY_DIR", temp_.path("registry").c_str(), 1);
    ::setenv("ZUR_IDLE_SHUTDOWN_MS", "300", 1);
    ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "20000", 1);
    ChildProgram reg(besideTestProgram("com-demo-server"), {"-RegServer", "--log", serverLog()}, temp_.path("reg.out"));
    ASSERT_EQ(reg.waitExit(20000), 0) << reg.output();
  }

  std::string serverLog() const { return temp_.path("server.log"); }
  std::string serverOutput() const { return temp_.get("server.log"); }
  int serverCount(const std::string& text) const {
    const std::string out = serverOutput();
    int n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  std::optional<int> serverPid() const {
    const std::string out = serverOutput();
    const auto at = out.find("started pid ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(out.substr(at + 12));
  }

  std::unique_ptr<ChildProgram> client(const std::string& mode, const std::string& name) {
    return std::make_unique<ChildProgram>(besideTestProgram("com-demo-client"), std::vector<std::string>{mode},
                                          temp_.path(name));
  }

  // Every test ends with the server gone, so none outlives its test.
  void expectServerEndsAlone() {
    EXPECT_TRUE(eventually([&] { return serverCount("idle exit") == 1; })) << serverOutput();
    if (auto pid = serverPid()) {
      EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; })) << "the server process is still there";
    }
  }

  void TearDown() override {
    if (auto pid = serverPid(); pid && serverCount("idle exit") == 0) ::kill(*pid, SIGKILL);
  }

  TempDir temp_{"ks-comdemo"};
};

TEST_F(ComDemo, ActivationByProgIdStartsTheServerAndCallsCarryEveryArgumentKind) {
  auto c = client("calls", "calls.out");
  ASSERT_EQ(c->waitExit(30000), 0) << c->output() << serverOutput();
  const std::string out = c->output();
  for (const char* line : {"echo EMPTY -> EMPTY ok", "echo NULL -> NULL ok", "echo I4 42 -> I4 42 ok",
                           "echo R8 2.500000 -> R8 2.500000 ok", "echo BSTR h\xC3\xA9llo -> BSTR h\xC3\xA9llo ok",
                           "echo BOOL true -> BOOL true ok", "echo DISPATCH -> DISPATCH ok",
                           "describe BSTR text|-3|0.5|true|note from the client ref I4 6 S_OK",
                           "coerced BSTR t|7|1.25|true|null S_OK", "mismatch DISP_E_TYPEMISMATCH at 4",
                           "fail E_INVALIDARG ComDemo: failed on purpose", "server locks I4 1"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
  EXPECT_EQ(serverCount("serving"), 1);
  expectServerEndsAlone();
}

TEST_F(ComDemo, AnEventHandlerCallsBackIntoTheServerFromInsideTheEvent) {
  auto c = client("events", "events.out");
  ASSERT_EQ(c->waitExit(30000), 0) << c->output() << serverOutput();
  const std::string out = c->output();
  for (const char* line : {"advise S_OK cookie 1", "event I4 1 BSTR first touch I4 1 S_OK", "fired I4 0 S_OK",
                           "event I4 2 BSTR second touch I4 2 S_OK", "same event object yes", "unadvise S_OK"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
  expectServerEndsAlone();
}

TEST_F(ComDemo, TheServerCallsThePageFunctionBehindTheClientSite) {
  auto c = client("page", "page.out");
  ASSERT_EQ(c->waitExit(30000), 0) << c->output() << serverOutput();
  const std::string out = c->output();
  for (const char* line : {"site S_OK", "page function onEvent called with hi", "page result BSTR page says hi S_OK",
                           "same site yes"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
  expectServerEndsAlone();
}

TEST_F(ComDemo, TwoClientsAtOnceShareOneServer) {
  auto a = client("events", "a.out");
  auto b = client("calls", "b.out");
  EXPECT_EQ(a->waitExit(30000), 0) << a->output();
  EXPECT_EQ(b->waitExit(30000), 0) << b->output();
  EXPECT_TRUE(a->has("same event object yes")) << a->output();
  EXPECT_TRUE(b->has("calls done")) << b->output();
  EXPECT_EQ(serverCount("serving"), 1) << serverOutput();
  expectServerEndsAlone();
}

TEST_F(ComDemo, AKilledClientsReferencesAreReleasedAndTheServerIdlesOut) {
  auto other = client("hold", "other.out");
  ASSERT_TRUE(other->waitFor("holding", 30000)) << other->output() << serverOutput();
  auto c = client("hold", "hold.out");
  ASSERT_TRUE(c->waitFor("holding, server locks I4 2", 30000)) << c->output() << serverOutput();
  c.reset();  // SIGKILL
  ASSERT_TRUE(eventually([&] { return serverCount("locks 1") >= 2; })) << serverOutput();
  // One client left: the server keeps serving it past its idle time.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(serverCount("idle exit"), 0);
  other.reset();
  EXPECT_TRUE(eventually([&] { return serverCount("locks 0") == 1; })) << serverOutput();
  expectServerEndsAlone();
}

}  // namespace
}  // namespace ks::test
