// zur-live's console as its user reads it: nothing listening, a refused
// login and a recorder that goes away each get one line that says what to
// do, a host name is looked up and its address said, a run in which a
// channel never showed a picture (none at all, or one the recorder does
// not have) ends non-zero, and a healthy run prints only the program's own
// lines and the log's warnings, in printable text. A run with a recorder is
// stopped once what the test needs is on show or said, however long a
// loaded machine takes to get there.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/client/LiveClientSupport.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/LoopbackRelay.h"
#include "testsupport/TempDir.h"

namespace ks::lvtest {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Empty when every line is the program's own ("zur-live: ...", an event) or
// a log line of WARN and above, all in printable text; else the first that
// is not.
std::string unexpectedLine(const std::string& output) {
  for (const std::string& line : lines(output)) {
    for (const char c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "a control character in: " + line;
    if (line.rfind("zur-live: ", 0) == 0) continue;
    // "HH:MM:SS " then an event or a log level.
    const std::string rest = line.size() > 9 ? line.substr(9) : std::string();
    if (rest.rfind("event: ", 0) == 0 || rest.rfind("WARN ", 0) == 0 || rest.rfind("ERROR ", 0) == 0 ||
        rest.rfind("FATAL ", 0) == 0)
      continue;
    return line;
  }
  return {};
}

TEST(LiveConsole, NothingListeningIsSaidOnceWithTheAddressAndTheRunFails) {
  test::TempDir tmp("zur-live-console");
  const test::RefusingPort vacant;
  const int port = vacant.port();
  const std::unique_ptr<test::ChildProgram> client =
      startLiveClient(port, 2, tmp.dir().string() + "/shot.ppm", tmp.dir().string() + "/log", {"--seconds", "4"});
  ASSERT_TRUE(client->started());
  EXPECT_EQ(client->waitExit(60000), 1) << client->output();
  const std::string said = "zur-live: cannot reach the recorder at 127.0.0.1:" + std::to_string(port) + ": ";
  EXPECT_EQ(client->count(said), 1) << client->output();
  EXPECT_TRUE(client->has("(retrying every ")) << client->output();
  EXPECT_TRUE(client->has("zur-live: no picture was shown")) << client->output();
  EXPECT_EQ(unexpectedLine(client->output()), "") << client->output();
}

TEST(LiveConsole, ARefusedLoginNamesTheUserAndTheSettingsAndTheRunFails) {
  RecorderUnderTest recorder({"--channels", "2"});
  ASSERT_GT(recorder.port(), 0);
  test::TempDir tmp("zur-live-console");
  const std::string dir = tmp.dir().string();
  // The child takes the environment as it starts; the other tests of this
  // program find the right password again after it.
  ::setenv("ZUR_RECORDER_PASSWORD", "not the password", 1);
  ::unsetenv("DISPLAY");
  const std::vector<std::string> args = {"--port",     std::to_string(recorder.port()), "--user", kUser,
                                         "--channels", "2", "--seconds", kStoppedByTheTest, "--snapshot",
                                         dir + "/shot.ppm", "--log", dir + "/full.log"};
  const auto client = std::make_unique<test::ChildProgram>(test::besideTestProgram("tools/zur-live"), args, dir + "/log");
  ::setenv("ZUR_RECORDER_PASSWORD", kPassword, 1);
  ASSERT_TRUE(client->started());
  const std::string refused =
      std::string("zur-live: the recorder refused user ") + kUser + ": check RecorderUser / RecorderPassword (";
  EXPECT_TRUE(client->waitFor(refused, 60000)) << client->output();
  ASSERT_TRUE(client->signal(SIGINT));
  EXPECT_EQ(client->waitExit(60000), 1) << client->output();
  EXPECT_EQ(client->count(refused), 1) << client->output();
  EXPECT_TRUE(client->has("zur-live: no picture was shown")) << client->output();
  // The program says it, and that it runs headless, in its own words only.
  EXPECT_EQ(client->count("refused user"), 1) << client->output();
  EXPECT_FALSE(client->has("no display")) << client->output();
  EXPECT_EQ(unexpectedLine(client->output()), "") << client->output();
}

TEST(LiveConsole, ARecorderThatGoesAwayIsSaidOnceAndCtrlCStillEndsWell) {
  auto recorder = std::make_unique<RecorderUnderTest>(std::vector<std::string>{"--channels", "2", "--size", "352x288", "--fps", "10"});
  ASSERT_GT(recorder->port(), 0);
  // The client reaches the recorder through a port the test holds, which
  // refuses it once the recorder went: no other program's recorder can
  // answer there.
  const test::RefusingPort held;
  auto relay = std::make_unique<test::LoopbackRelay>(recorder->port(), "", &held);
  const int port = held.port();
  ASSERT_GT(relay->port(), 0);
  test::TempDir tmp("zur-live-console");
  const std::unique_ptr<test::ChildProgram> client = startLiveClient(
      port, 2, tmp.dir().string() + "/shot.ppm", tmp.dir().string() + "/log", {"--seconds", "120"});
  ASSERT_TRUE(client->started());
  // Gone once both channels' pictures are on show: the run itself went
  // well, which its status after the stop says.
  ASSERT_EQ(waitForCells(*client, tmp.dir().string() + "/shot.ppm", {1, 2}, 2), "") << client->output();
  relay.reset();
  recorder.reset();
  EXPECT_TRUE(client->waitFor("zur-live: cannot reach the recorder at 127.0.0.1:" + std::to_string(port), 60000))
      << client->output();
  ASSERT_TRUE(client->signal(SIGINT));
  EXPECT_EQ(client->waitExit(30000), 0) << client->output();
  EXPECT_EQ(client->count("cannot reach the recorder"), 1) << client->output();
  EXPECT_EQ(unexpectedLine(client->output()), "") << client->output();
}

// A host name is looked up, and the address it gave is said; the run then
// shows its pictures as with the address.
TEST(LiveConsole, AHostNameIsResolvedAndTheAddressSaid) {
  RecorderUnderTest recorder({"--channels", "1", "--size", "352x288", "--fps", "10"});
  ASSERT_GT(recorder.port(), 0);
  test::TempDir tmp("zur-live-console");
  const std::string dir = tmp.dir().string();
  const std::unique_ptr<test::ChildProgram> client = startLiveClient(
      recorder.port(), 1, dir + "/shot.ppm", dir + "/log", {"--host", "localhost", "--seconds", kStoppedByTheTest});
  ASSERT_TRUE(client->started());
  EXPECT_EQ(waitForCells(*client, dir + "/shot.ppm", {1}, 1), "") << client->output();
  ASSERT_TRUE(client->signal(SIGINT));
  EXPECT_EQ(client->waitExit(60000), 0) << client->output();
  EXPECT_TRUE(client->has("zur-live: localhost is 127.0.0.1")) << client->output();
  EXPECT_FALSE(client->has("cannot reach")) << client->output();
}

// A channel the recorder does not have: said on the console when the
// recorder answers, and at the end as a channel that showed no picture,
// which fails the timed run though the others played. Stopped once the
// others are on show.
TEST(LiveConsole, AChannelTheRecorderDoesNotHaveIsSaidAndFailsTheRun) {
  RecorderUnderTest recorder({"--channels", "2", "--size", "352x288", "--fps", "10"});
  ASSERT_GT(recorder.port(), 0);
  test::TempDir tmp("zur-live-console");
  const std::string dir = tmp.dir().string();
  const std::unique_ptr<test::ChildProgram> client =
      startLiveClient(recorder.port(), 3, dir + "/shot.ppm", dir + "/log", {"--seconds", kStoppedByTheTest});
  ASSERT_TRUE(client->started());
  const std::string noStream = "WARN  S03: the recorder has no live stream for channel 3";
  EXPECT_EQ(waitForCells(*client, dir + "/shot.ppm", {1, 2}, 2), "") << client->output();
  EXPECT_TRUE(client->waitFor(noStream, 60000)) << client->output();
  ASSERT_TRUE(client->signal(SIGINT));
  EXPECT_EQ(client->waitExit(60000), 1) << client->output();
  EXPECT_EQ(client->count(noStream), 1) << client->output();
  EXPECT_TRUE(client->has("zur-live: no picture from channel 3\n")) << client->output();
  EXPECT_FALSE(client->has("no picture was shown")) << client->output();
  EXPECT_EQ(unexpectedLine(client->output()), "") << client->output();
}

TEST(LiveConsole, AHealthyRunPrintsOnlyItsOwnLinesAndNoDecodeWarning) {
  // Pictures of the cells' size, whose numbers the test reads to see every
  // channel on show.
  RecorderUnderTest recorder({"--channels", "4", "--size", "352x288", "--event-interval", "0.5"});
  ASSERT_GT(recorder.port(), 0);
  test::TempDir tmp("zur-live-console");
  const std::string dir = tmp.dir().string();
  const std::unique_ptr<test::ChildProgram> client =
      startLiveClient(recorder.port(), 4, dir + "/shot.ppm", dir + "/log", {"--seconds", kStoppedByTheTest});
  ASSERT_TRUE(client->started());
  EXPECT_EQ(waitForCells(*client, dir + "/shot.ppm", {1, 2, 3, 4}, 2), "") << client->output();
  EXPECT_TRUE(client->waitFor(" event: ", 60000)) << client->output();
  ASSERT_TRUE(client->signal(SIGINT));
  EXPECT_EQ(client->waitExit(60000), 0) << client->output();
  const std::string out = client->output();
  EXPECT_EQ(unexpectedLine(out), "") << out;
  EXPECT_TRUE(client->has(" event: ")) << out;
  // The codec header goes in with the first picture: a healthy stream's
  // decoder refuses nothing.
  EXPECT_FALSE(client->has("avcodec_decode_video")) << out;
  // The log file keeps what the console leaves out, the H.264 header as
  // its size and first bytes.
  std::ifstream file(dir + "/log.full");
  const std::string full((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(full.find(" INFO "), std::string::npos);
  EXPECT_NE(full.find("<VideoHeader"), std::string::npos);
  EXPECT_NE(full.find(" bytes: 00000001"), std::string::npos);
}

}  // namespace
}  // namespace ks::lvtest
