// zur-live end to end against the demo recorder. Headless: its snapshot of
// the matrix shows each channel's own live pictures in its cell, the
// recorder's events are printed, and it stops by itself after its duration.
// On a virtual screen: the window the X server shows holds the same cells.
// The snapshot is the user's alone and never goes through a link or into a
// fifo; one asked for that could not be written is named, once for each
// reason, and fails the run, which the log's last line says; a stop the user
// asks for takes it first and is no failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/client/LiveClientSupport.h"
#include "testpeer/clips/ClipPicture.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/Eventually.h"
#include "testsupport/VirtualScreen.h"
#include "testsupport/TempDir.h"

namespace ks::lvtest {
namespace {

// Counts the events of a folder (inotify) on names that start with
// `prefix`: each try of a snapshot makes a file beside the snapshot's name
// (IN_CREATE) and, once written, moves it onto the name (IN_MOVED_TO), so
// the counts are the program's tries, whatever its pace.
class FolderEvents {
 public:
  FolderEvents(const std::string& dir, std::uint32_t events, std::string prefix)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), prefix_(std::move(prefix)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), events);
  }
  ~FolderEvents() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // The events so far.
  int seen() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name).rfind(prefix_, 0) == 0) ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen_;
  }

 private:
  const int fd_;
  const std::string prefix_;
  int seen_ = 0;
};

// The last line of a file.
std::string lastLine(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// Empty when every cell of the 2x2 matrix shows its own channel's live
// pictures, else what is wrong.
std::string checkCells(const LumaImage& image) {
  if (image.width != 2 * kCellW || image.height != 2 * kCellH)
    return "a window of " + std::to_string(image.width) + "x" + std::to_string(image.height);
  return cellsWrong(image, {1, 2, 3, 4}, 2);
}

// The run is stopped once every channel is on show, however long a loaded
// machine takes to get there; that a run ends by itself when its duration
// is up is shown without a recorder (ASnapshotIntervalOfAnyLengthHolds).
TEST(LiveClient, ItsSnapshotShowsEveryChannelInItsCell) {
  // Pictures of the cells' size, so each cell shows its channel unscaled.
  RecorderUnderTest recorder(
      {"--channels", "4", "--size", "352x288", "--fps", "10", "--audio-channels", "2", "--event-interval", "0.5"});
  ASSERT_GT(recorder.port(), 0);
  test::TempDir tmp("zur-live-test");
  const std::string dir = tmp.dir().string();
  const std::string snapshot = dir + "/viewers.ppm";
  const std::unique_ptr<test::ChildProgram> started = startLiveClient(
      recorder.port(), 4, snapshot, dir + "/log", {"--seconds", kStoppedByTheTest, "--snapshot-every", "1"});
  test::ChildProgram& client = *started;
  ASSERT_TRUE(client.started());
  EXPECT_EQ(waitForCells(client, snapshot, {1, 2, 3, 4}, 2), "") << client.output();
  EXPECT_EQ(checkCells(readPpmLuma(snapshot)), "");
  EXPECT_TRUE(client.waitFor("event: SetDeviceInfo", 60000)) << client.output();
  ASSERT_TRUE(client.signal(SIGINT));
  EXPECT_EQ(client.waitExit(60000), 0) << client.output();
  const std::string out = client.output();
  EXPECT_NE(out.find("event: UserAuthorized"), std::string::npos) << out;
  EXPECT_NE(out.find("snapshot of the viewers every 1 s in " + snapshot), std::string::npos) << out;
  EXPECT_NE(out.find("zur-live: stopped (0)"), std::string::npos) << out;
  // The password never reaches the console.
  EXPECT_EQ(out.find(std::string("Password='") + kPassword + "'"), std::string::npos);
}

// The snapshot is the user's alone: the user's own file at its name is
// replaced, for the user alone whatever the umask; what another user may
// have put there (a link, a fifo, a file of theirs in a folder everyone
// may write) is refused and said, never written through, waited on or
// replaced. A --snapshot so refused fails the run, with the reason; the
// default name only says so. No recorder is needed: the window is there all
// the same.
TEST(LiveClient, ItsSnapshotIsTheUsersAloneAndWhatAnotherUserPutAtItsNameIsRefused) {
  // No recorder: the runs are about the snapshot.
  const test::RefusingPort vacant;
  enum Plant { kOwn, kLink, kFifo, kOtherUser };
  struct Case {
    const char* what;
    bool named;
    Plant plant;
  };
  for (const Case& k : {Case{"--snapshot at the user's own file", true, kOwn},
                        Case{"--snapshot at a link", true, kLink}, Case{"the default name at a link", false, kLink},
                        Case{"--snapshot at a fifo", true, kFifo},
                        Case{"--snapshot at another user's file in a shared folder", true, kOtherUser}}) {
    SCOPED_TRACE(k.what);
    if (k.plant == kOtherUser && ::geteuid() != 0) continue;  // only root can give a file away
    test::TempDir tmp("zur-live-private");
    const std::string dir = tmp.dir().string();
    const std::string snapshot = dir + (k.named ? "/shot.png" : "/zur-live.png");
    tmp.put("victim", "a file of the user's");
    std::string reason;
    switch (k.plant) {
      case kOwn:
        tmp.put(k.named ? "shot.png" : "zur-live.png", "an older snapshot");
        ::chmod(snapshot.c_str(), 0644);
        break;
      case kLink:
        ASSERT_EQ(::symlink(tmp.path("victim").c_str(), snapshot.c_str()), 0);
        // Where older builds wrote first.
        ASSERT_EQ(::symlink(tmp.path("victim").c_str(), (snapshot + ".part").c_str()), 0);
        reason = "it is a link, and a file of the user's is never written through one";
        break;
      case kFifo:
        ASSERT_EQ(::mkfifo(snapshot.c_str(), 0666), 0);
        reason = "it is not a regular file";
        break;
      case kOtherUser:
        ::chmod(dir.c_str(), 01777);
        tmp.put("shot.png", "another user's picture");
        ASSERT_EQ(::chown(snapshot.c_str(), 65534, 65534), 0);
        reason = "it belongs to another user";
        break;
    }
    struct stat planted {};
    ASSERT_EQ(::lstat(snapshot.c_str(), &planted), 0);
    std::vector<std::string> args = {"--port", std::to_string(vacant.port()), "--channels", "1",
                                     "--snapshot-every", "0.5", "--log", dir + "/full.log"};
    if (k.named) args.insert(args.end(), {"--snapshot", snapshot});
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
    const std::string name = k.named ? snapshot : "zur-live.png";
    if (reason.empty()) {
      EXPECT_TRUE(client.waitFor("zur-live: snapshot of the viewers every 0.5 s in " + name, 60000))
          << client.output();
    } else {
      EXPECT_TRUE(client.waitFor("zur-live: cannot write the snapshot " + name + ": " + reason + "\n", 60000))
          << client.output();
    }
    ASSERT_TRUE(client.signal(SIGINT));
    const bool fails = !reason.empty() && k.named;
    EXPECT_EQ(client.waitExit(30000), fails ? 1 : 0) << client.output();
    if (fails)
      EXPECT_TRUE(client.has("zur-live: the snapshot " + snapshot + " was never written: " + reason + "\n"))
          << client.output();
    EXPECT_TRUE(tmp.get("victim") == "a file of the user's") << "written through a link";
    struct stat st {};
    ASSERT_EQ(::lstat(snapshot.c_str(), &st), 0);
    if (!reason.empty()) {
      EXPECT_EQ(st.st_mode, planted.st_mode) << "what was at the name was replaced";
      EXPECT_EQ(st.st_ino, planted.st_ino) << "what was at the name was replaced";
      if (k.plant == kOtherUser) EXPECT_EQ(tmp.get("shot.png"), "another user's picture");
      continue;
    }
    // Read only when it is a file: a fifo would hold the test.
    ASSERT_TRUE(S_ISREG(st.st_mode)) << "the snapshot is not a file of its own";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(snapshot, std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "\x89PNG");
  }
}

// A stop the user asks for (Ctrl-C, SIGTERM) before the first period is up
// is no failure: the snapshot asked for is taken at the stop, as at the end
// of --seconds, and the run ends with 0. The period is longer than any run.
TEST(LiveClient, AStopTheUserAsksForTakesTheSnapshotAndIsNoFailure) {
  // No recorder: the runs are about the snapshot.
  const test::RefusingPort vacant;
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "Ctrl-C" : "SIGTERM");
    test::TempDir tmp("zur-live-stop");
    const std::string dir = tmp.dir().string();
    const std::string snapshot = dir + "/shot.png";
    ::unsetenv("DISPLAY");
    test::ChildProgram client(test::besideTestProgram("tools/zur-live"),
                              {"--port", std::to_string(vacant.port()), "--channels", "1", "--snapshot",
                               snapshot, "--snapshot-every", "3000000", "--log", dir + "/full.log"},
                              dir + "/log");
    ASSERT_TRUE(client.started());
    // Said once the viewers' window is there to be taken.
    ASSERT_TRUE(client.waitFor("zur-live: headless", 60000)) << client.output();
    EXPECT_FALSE(std::filesystem::exists(snapshot));
    ASSERT_TRUE(client.signal(sig));
    EXPECT_EQ(client.waitExit(30000), 0) << client.output();
    EXPECT_TRUE(client.has(" s in " + snapshot + "\n")) << client.output();
    EXPECT_FALSE(client.has("never written")) << client.output();
    EXPECT_NE(lastLine(dir + "/full.log").find("zur-live: exit status 0"), std::string::npos);
    std::ifstream in(snapshot, std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "\x89PNG");
  }
}

// The same for a stop sent the moment the program is there, waiting for
// nothing it says or does: only for the dynamic loader to have loaded it,
// which a second thread tells (log4cplus starts its own as it loads, before
// main); a signal while the loader maps the libraries, before any code of
// the program runs (up to a second for a sanitized build on a loaded
// machine), ends any program. The signal waits for the viewers, and the
// run takes its snapshot and ends 0, never by the signal.
TEST(LiveClient, AStopInItsFirstMomentsTakesTheSnapshotAndIsNoFailure) {
  const test::RefusingPort vacant;
  const std::string program = test::besideTestProgram("tools/zur-live");
  ::unsetenv("DISPLAY");
  for (int round = 0; round < 6; ++round) {
    const int sig = round % 2 ? SIGTERM : SIGINT;
    SCOPED_TRACE("round " + std::to_string(round));
    test::TempDir tmp("zur-live-first");
    const std::string dir = tmp.dir().string();
    const std::string snapshot = dir + "/shot.png";
    test::ChildProgram client(program,
                              {"--port", std::to_string(vacant.port()), "--channels", "1", "--snapshot", snapshot,
                               "--snapshot-every", "3000000", "--log", dir + "/full.log"},
                              dir + "/log");
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(test::eventually([&] { return client.threads() > 1; }, std::chrono::seconds(60))) << client.output();
    ASSERT_TRUE(client.signal(sig));
    EXPECT_EQ(client.waitExit(60000), 0) << client.output();
    EXPECT_TRUE(client.has(" s in " + snapshot + "\n")) << client.output();
    EXPECT_TRUE(std::filesystem::exists(snapshot));
  }
}

// A script that takes the snapshot as the run's output learns from the
// status that there is none; the user reads the name asked for, never the
// name of the file it was being written to first, and the log ends with the
// status and the same words. Stopped by Ctrl-C, so that only the snapshot
// can fail the run.
TEST(LiveClient, ASnapshotItCouldNeverWriteIsNamedAndFailsTheRun) {
  // No recorder: the runs are about the snapshot.
  const test::RefusingPort vacant;
  test::TempDir tmp("zur-live-unwritten");
  const std::string dir = tmp.dir().string();
  const std::string snapshot = dir + "/no-such-folder/shot.png";
  ::unsetenv("DISPLAY");
  test::ChildProgram client(test::besideTestProgram("tools/zur-live"),
                            {"--port", std::to_string(vacant.port()), "--channels", "1", "--snapshot",
                             snapshot, "--snapshot-every", "0.5", "--log", dir + "/full.log"},
                            dir + "/log");
  ASSERT_TRUE(client.started());
  EXPECT_TRUE(client.waitFor("zur-live: cannot write the snapshot " + snapshot + ": No such file or directory\n", 60000))
      << client.output();
  ASSERT_TRUE(client.signal(SIGINT));
  EXPECT_EQ(client.waitExit(30000), 1) << client.output();
  const std::string words = "the snapshot " + snapshot + " was never written: No such file or directory";
  EXPECT_TRUE(client.has("zur-live: " + words + "\n")) << client.output();
  EXPECT_FALSE(client.has(snapshot + ".")) << client.output();
  const std::string last = lastLine(dir + "/full.log");
  EXPECT_NE(last.find(" ERROR "), std::string::npos) << last;
  EXPECT_NE(last.find("zur-live: exit status 1: " + words), std::string::npos) << last;
  // The console has said it in the program's words, once.
  EXPECT_FALSE(client.has("exit status")) << client.output();
}

// A snapshot that cannot be written is tried every half second, for hours:
// its line is said once, and again only when the reason changes. The tries
// are counted as they happen: each makes a file beside the name (a folder
// at the name fails only the last step, which puts it in place).
TEST(LiveClient, ASnapshotThatCannotBeWrittenIsSaidOnceForEachReason) {
  // No recorder: the runs are about the snapshot.
  const test::RefusingPort vacant;
  test::TempDir tmp("zur-live-said-once");
  const std::string dir = tmp.dir().string();
  const std::string sub = dir + "/sub", snapshot = sub + "/shot.png";
  std::filesystem::create_directories(snapshot);
  ::unsetenv("DISPLAY");
  const std::string cannot = "zur-live: cannot write the snapshot " + snapshot + ": ";
  FolderEvents tries(sub, IN_CREATE, "shot.png.");
  test::ChildProgram client(test::besideTestProgram("tools/zur-live"),
                            {"--port", std::to_string(vacant.port()), "--channels", "1", "--snapshot",
                             snapshot, "--snapshot-every", "0.5", "--log", dir + "/full.log"},
                            dir + "/log");
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(test::eventually([&] { return tries.seen() >= 3; }, std::chrono::seconds(60))) << client.output();
  EXPECT_EQ(client.count(cannot + "it is a folder\n"), 1) << client.output();

  // Another reason, then the first again: each is said as it comes. Each
  // change is made beside and moved into place, so that no try finds a
  // name it could write.
  std::filesystem::rename(sub, dir + "/gone");
  { std::ofstream(dir + "/file") << "a file where the folder was"; }
  std::filesystem::rename(dir + "/file", sub);
  EXPECT_TRUE(client.waitFor(cannot + "Not a directory\n", 60000)) << client.output();
  std::filesystem::create_directories(dir + "/again/shot.png");
  FolderEvents again(dir + "/again", IN_CREATE, "shot.png.");
  std::filesystem::remove(sub);
  std::filesystem::rename(dir + "/again", sub);
  ASSERT_TRUE(test::eventually([&] { return again.seen() >= 3; }, std::chrono::seconds(60))) << client.output();
  ASSERT_TRUE(client.signal(SIGINT));
  EXPECT_EQ(client.waitExit(30000), 1) << client.output();
  EXPECT_EQ(client.count(cannot + "it is a folder\n"), 2) << client.output();
  EXPECT_EQ(client.count(cannot + "Not a directory\n"), 1) << client.output();
}

// An interval too long for a count of milliseconds in an int holds as
// given: no snapshot before it is up, and the one at the end of the run.
// The snapshots are counted as they are put in place.
TEST(LiveClient, ASnapshotIntervalOfAnyLengthHolds) {
  // No recorder: the runs are about the snapshot.
  const test::RefusingPort vacant;
  test::TempDir tmp("zur-live-interval");
  const std::string dir = tmp.dir().string();
  FolderEvents written(dir, IN_MOVED_TO, "shot.ppm");
  ::unsetenv("DISPLAY");
  test::ChildProgram client(test::besideTestProgram("tools/zur-live"),
                            {"--port", std::to_string(vacant.port()), "--channels", "1", "--seconds", "2",
                             "--snapshot", dir + "/shot.ppm", "--snapshot-every", "3000000", "--log",
                             dir + "/full.log"},
                            dir + "/log");
  ASSERT_TRUE(client.started());
  // Nothing answers on the port: no picture is shown, which fails the run.
  EXPECT_EQ(client.waitExit(60000), 1) << client.output();
  EXPECT_TRUE(client.has("zur-live: 2 s are up, stopping")) << client.output();
  EXPECT_LE(written.seen(), 1) << client.output();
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
