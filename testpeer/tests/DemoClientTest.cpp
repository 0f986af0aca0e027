#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>

#include "testpeer/client/DemoClient.h"
#include "testpeer/tests/RecorderTestSupport.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/TempDir.h"

namespace ks::peer {
namespace {

// What comes in a second is in that second's report: every channel's
// codecs and the events the recorder pushed. Run until Ctrl-C, so a slow
// login or a slow recorder costs time only.
TEST(DemoClient, ReportsEveryChannelOnceASecondUntilCtrlC) {
  RecorderConfig config = ptest::smallConfig(2);
  config.channels[0].audio = "g711u";
  config.eventInterval = 0.1;
  ptest::RecorderUnderTest recorder(config);
  test::TempDir tmp("ks-demo-client");
  test::ChildProgram client(test::besideTestProgram("tools/zur-demo-client"),
                            {"--port", std::to_string(recorder.port()), "--channels", "2", "--seconds", "0", "--user",
                             "u", "--password", "p"},
                            tmp.path("out"));
  for (const char* text :
       {"logged in as u", "channel 1: FF_H264+CA:FF_MULAW", "channel 2: FF_H264 ", "Alarm 1 Motion detected"})
    EXPECT_TRUE(client.waitFor(text, 60000)) << text << "\n" << client.output();
  ASSERT_TRUE(client.signal(SIGINT));
  EXPECT_EQ(client.waitExit(30000), 0) << client.output();
  EXPECT_TRUE(client.has("every channel delivered pictures")) << client.output();
}

// A timed run ends after the report of its last second, whatever came.
TEST(DemoClient, ATimedRunEndsAfterItsLastSecond) {
  ptest::RecorderUnderTest recorder(ptest::smallConfig(1));
  std::ostringstream out;
  runDemoClient({"--port", std::to_string(recorder.port()), "--channels", "1", "--seconds", "3", "--user", "u",
                 "--password", "p"},
                out);
  const std::string text = out.str();
  EXPECT_NE(text.find("-- 3 s"), std::string::npos) << text;
  EXPECT_EQ(text.find("-- 4 s"), std::string::npos) << text;
}

// Refused, it says so and ends with 1 (no pictures), however late the
// answer comes.
TEST(DemoClient, FailsWhenItCannotLogIn) {
  ptest::RecorderUnderTest recorder(ptest::smallConfig(1));
  test::TempDir tmp("ks-demo-client");
  test::ChildProgram client(test::besideTestProgram("tools/zur-demo-client"),
                            {"--port", std::to_string(recorder.port()), "--channels", "1", "--seconds", "0", "--user",
                             "u", "--password", "wrong"},
                            tmp.path("out"));
  EXPECT_TRUE(client.waitFor("access denied for u", 60000)) << client.output();
  ASSERT_TRUE(client.signal(SIGINT));
  EXPECT_EQ(client.waitExit(30000), 1) << client.output();
}

// Nothing listening: said at once with the address and the reason, not
// after a run of empty reports.
TEST(DemoClient, ARecorderItCannotReachIsSaidAndEndsTheRun) {
  const test::RefusingPort vacant;
  const int port = vacant.port();
  std::ostringstream out;
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const int status = runDemoClient({"--port", std::to_string(port), "--channels", "1", "--seconds", "60", "--user",
                                    "u", "--password", "p"},
                                   out);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1) << out.str();
  EXPECT_NE(err.find("zur-demo-client: cannot reach the recorder at 127.0.0.1:" + std::to_string(port) + ": "),
            std::string::npos)
      << err << out.str();
  EXPECT_LT(took, std::chrono::seconds(50)) << "it ran on after the recorder could not be reached";
}

}  // namespace
}  // namespace ks::peer
