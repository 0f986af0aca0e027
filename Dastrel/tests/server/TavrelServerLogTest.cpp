// The server's log from the side of another client: a page that reopens its
// control on one recorder as fast as it can floods the log about that
// recorder, and another client's control of the same name on another
// recorder still has every line about it written. Each test has its own
// runtime folder, registry and data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testsupport/AlikeLines.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/Eventually.h"
#include "testsupport/JsonLinesClient.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using Cli = test::JsonLinesClient;

class TavrelServerLog : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string run = temp_.path("run");
    ::mkdir(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("ZUR_REGISTRY_DIR", temp_.path("registry").c_str(), 1);
    ::setenv("APPDATA", temp_.path("data").c_str(), 1);
    ::setenv("ZUR_CONTROL_SNAPSHOT", temp_.path("control.png").c_str(), 1);
    ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "30000", 1);
    test::ChildProgram registration(test::besideTestProgram("tools/tavrel"), {"-RegServer"}, temp_.path("tavrel.out"));
    ASSERT_EQ(registration.waitExit(30000), 0) << registration.output();
  }
  void TearDown() override {
    for (int pid : test::serverProcesses("tavrel", "APPDATA=" + temp_.path("data"))) ::kill(pid, SIGKILL);
  }
  std::string serverLog() const { return temp_.get("data/Vantorel/i0.fvk.log"); }

  test::TempDir temp_{"ks-tavrel-log"};
};

TEST_F(TavrelServerLog, AnotherClientsLinesSurviveAPageReopeningItsControlOnOneRecorder) {
  Cli flooder(temp_, "flooder", 0);
  std::atomic<bool> stop{false};
  // About 220 a second, as a page in a loop did: faster, the client's pipe
  // would hold the calls back rather than the server's log.
  std::thread flood([&] {
    while (!stop) {
      flooder.send({"OpenControl", "C", "127.0.0.1", 1, "u", "p", "", "", ""});
      std::this_thread::sleep_for(std::chrono::microseconds(4500));
    }
  });
  // The flood is thinned: a count of its lines left out has been told.
  const std::string flooded = "C: cannot reach the recorder at 127.0.0.1:1";
  EXPECT_TRUE(test::eventually([&] { return test::alikeLines(serverLog(), flooded).told > 0; },
                               std::chrono::seconds(120)))
      << serverLog().substr(0, 4000);

  Cli other(temp_, "other", 0);
  other.send({"OpenControl", "C", "127.0.0.2", 2, "u", "p", "", "", ""});
  const std::string about[] = {"Address='127.0.0.2'", "connect to 127.0.0.2:2 failed",
                               "C: cannot reach the recorder at 127.0.0.2:2"};
  const auto written = [&] {
    const std::string log = serverLog();
    return std::all_of(std::begin(about), std::end(about),
                       [&](const std::string& line) { return log.find(line) != std::string::npos; });
  };
  EXPECT_TRUE(test::eventually(written, std::chrono::seconds(60))) << serverLog().substr(0, 8000);
  EXPECT_TRUE(other.waitFor("call", "OpenControl")) << other.output();
  EXPECT_EQ(other.result("OpenControl").value()["hr"], "0x00000000") << other.output();
  stop = true;
  flood.join();
}

}  // namespace
}  // namespace ks
