// zur-live end to end against the demo recorder. Headless: its snapshot of
// the matrix shows each channel's own live pictures in its cell, the
// recorder's events are printed, and it stops by itself after its duration.
// On a virtual screen: the window the X server shows holds the same cells.
// The snapshot is the user's alone and never goes through a link; one asked
// for that could not be written is named, and fails the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/client/LiveClientSupport.h"
#include "testpeer/clips/ClipPicture.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/VirtualScreen.h"
#include "testsupport/TempDir.h"

namespace ks::lvtest {
namespace {

// Empty when every cell of the 2x2 matrix shows its own channel's live
// pictures, else what is wrong.
std::string checkCells(const LumaImage& image) {
  if (image.width != 2 * kCellW || image.height != 2 * kCellH)
    return "a window of " + std::to_string(image.width) + "x" + std::to_string(image.height);
  for (int ch = 1; ch <= 4; ++ch) {
    const std::optional<peer::PictureDigits> d = cellDigits(image, ch, 2);
    if (!d) return "no picture in the cell of channel " + std::to_string(ch);
    if (d->channel != ch || d->frame <= 0)
      return "channel " + std::to_string(d->channel) + " frame " + std::to_string(d->frame) + " in the cell of channel " +
             std::to_string(ch);
  }
  return {};
}

TEST(LiveClient, ItsSnapshotShowsEveryChannelInItsCellAndItStopsAfterItsDuration) {
  // Pictures of the cells' size, so each cell shows its channel unscaled.
  RecorderUnderTest recorder(
      {"--channels", "4", "--size", "352x288", "--fps", "10", "--audio-channels", "2", "--event-interval", "0.5"});
  ASSERT_GT(recorder.port(), 0);
  test::TempDir tmp("zur-live-test");
  const std::string dir = tmp.dir().string();
  const std::string snapshot = dir + "/viewers.ppm";
  const std::unique_ptr<test::ChildProgram> started =
      startLiveClient(recorder.port(), 4, snapshot, dir + "/log", {"--seconds", "20", "--snapshot-every", "1"});
  test::ChildProgram& client = *started;
  ASSERT_TRUE(client.started());
  // Read as they come: a loaded machine may take a while to show every
  // channel, and the snapshots go on until the program ends.
  std::string wrong = "no snapshot";
  while (client.waitExit(0) == -1 && !wrong.empty()) {
    const LumaImage image = readPpmLuma(snapshot);
    if (image.width > 0) wrong = checkCells(image);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (!wrong.empty()) wrong = checkCells(readPpmLuma(snapshot));
  EXPECT_EQ(wrong, "") << client.output();
  EXPECT_EQ(client.waitExit(60000), 0) << client.output();
  const std::string out = client.output();
  EXPECT_NE(out.find("event: UserAuthorized"), std::string::npos) << out;
  EXPECT_NE(out.find("event: SetDeviceInfo"), std::string::npos) << out;
  EXPECT_NE(out.find("snapshot of the viewers every 1 s in " + snapshot), std::string::npos) << out;
  EXPECT_NE(out.find("20 s are up, stopping"), std::string::npos) << out;
  // The password never reaches the console.
  EXPECT_EQ(out.find(std::string("Password='") + kPassword + "'"), std::string::npos);
}

// A picture of the user's cameras, often in a folder others share: 0600
// whatever the umask, and links another user planted beside its name (where
// older builds wrote) and at the name itself replaced, never written
// through. The same for a name given and for the default in the working
// folder. No recorder is needed: the window is there all the same.
TEST(LiveClient, ItsSnapshotIsTheUsersAloneAndNeverWrittenThroughALink) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "--snapshot" : "the default name");
    test::TempDir tmp("zur-live-private");
    const std::string dir = tmp.dir().string();
    const std::string snapshot = dir + (named ? "/shot.png" : "/zur-live.png");
    tmp.put("victim", "a file of the user's");
    ASSERT_EQ(::symlink(tmp.path("victim").c_str(), snapshot.c_str()), 0);
    ASSERT_EQ(::symlink(tmp.path("victim").c_str(), (snapshot + ".part").c_str()), 0);
    std::vector<std::string> args = {"--port", std::to_string(test::freeLoopbackPort()), "--channels", "1",
                                     "--snapshot-every", "0.5", "--log", dir + "/full.log"};
    if (named) args.insert(args.end(), {"--snapshot", snapshot});
    ::unsetenv("DISPLAY");
    // The child takes the umask and, for the default name, the working
    // folder as it starts.
    const mode_t umask = ::umask(022);
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    test::ChildProgram client(test::besideTestProgram("tools/zur-live"), args, dir + "/log");
    std::filesystem::current_path(here);
    ::umask(umask);
    ASSERT_TRUE(client.started());
    const std::string said = "zur-live: snapshot of the viewers every 0.5 s in ";
    EXPECT_TRUE(client.waitFor(said + (named ? snapshot : "zur-live.png"), 60000))
        << client.output();
    ASSERT_TRUE(client.signal(SIGINT));
    EXPECT_EQ(client.waitExit(30000), 0) << client.output();
    EXPECT_TRUE(tmp.get("victim") == "a file of the user's") << "written through a link";
    struct stat st {};
    ASSERT_EQ(::lstat(snapshot.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the snapshot is not a file of its own";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(snapshot, std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "\x89PNG");
  }
}

// A script that takes the snapshot as the run's output learns from the
// status that there is none; the user reads the name asked for, never the
// name of the file it was being written to first. Stopped by Ctrl-C, so
// that only the snapshot can fail the run.
TEST(LiveClient, ASnapshotItCouldNeverWriteIsNamedAndFailsTheRun) {
  test::TempDir tmp("zur-live-unwritten");
  const std::string dir = tmp.dir().string();
  const std::string snapshot = dir + "/no-such-folder/shot.png";
  ::unsetenv("DISPLAY");
  test::ChildProgram client(test::besideTestProgram("tools/zur-live"),
                            {"--port", std::to_string(test::freeLoopbackPort()), "--channels", "1", "--snapshot",
                             snapshot, "--snapshot-every", "0.5", "--log", dir + "/full.log"},
                            dir + "/log");
  ASSERT_TRUE(client.started());
  EXPECT_TRUE(client.waitFor("zur-live: cannot write the snapshot " + snapshot + ": No such file or directory\n", 60000))
      << client.output();
  ASSERT_TRUE(client.signal(SIGINT));
  EXPECT_EQ(client.waitExit(30000), 1) << client.output();
  EXPECT_TRUE(client.has("zur-live: the snapshot " + snapshot + " was never written")) << client.output();
  EXPECT_FALSE(client.has(snapshot + ".")) << client.output();
}

TEST(LiveClient, OnAScreenItsWindowShowsEveryChannelInItsCell) {
  test::VirtualScreen screen(1024, 768);
  if (screen.display().empty()) GTEST_SKIP() << "no virtual screen: " << screen.error();
  RecorderUnderTest recorder({"--channels", "4", "--size", "352x288", "--fps", "5"});
  ASSERT_GT(recorder.port(), 0);
  test::TempDir tmp("zur-live-screen");
  const std::string dir = tmp.dir().string();
  ::setenv("ZUR_RECORDER_PASSWORD", kPassword, 1);
  ::setenv("DISPLAY", screen.display().c_str(), 1);
  // Ended by the test; the duration only bounds it should the test die.
  test::ChildProgram client(test::besideTestProgram("tools/zur-live"),
                            {"--port", std::to_string(recorder.port()), "--user", kUser, "--seconds", "120"},
                            dir + "/log");
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(client.started());

  // Taken from the server, as a user would see it, until every cell shows
  // its channel or the program ends or time is up.
  std::string wrong = "no window on the screen";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end && client.waitExit(0) == -1) {
    if (const std::optional<test::ScreenImage> image = test::grabTopLevelWindow(screen.display())) {
      wrong = checkCells(LumaImage{image->width, image->height, image->luma});
      if (wrong.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(wrong, "") << client.output();
  EXPECT_TRUE(client.has("zur-live: on screen")) << client.output();
  // On screen nothing is written unless asked.
  EXPECT_FALSE(client.has("snapshot of the viewers")) << client.output();
}

}  // namespace
}  // namespace ks::lvtest
