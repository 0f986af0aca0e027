// The example scripts of tools/samples/ played by qcfmain as a user plays
// them, each checked by what it must show: the motion detection's feedback
// in the demo recorder's transcript, the view set's two views and the two
// viewers' channels in the window an X server of the test's own shows, the
// IP scan's result in its file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testpeer/clips/ClipPicture.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/VirtualScreen.h"

namespace ks::lvtest {
namespace {

using Clock = std::chrono::steady_clock;

// The pictures of the recorder under test, and the halves of the samples'
// windows: each half shows a picture at its own size.
constexpr int kPictureW = 352;
constexpr int kPictureH = 288;
// How long a sample may take to show what it must on a loaded machine.
constexpr auto kShowWithin = std::chrono::seconds(90);

std::string sample(const std::string& name) { return std::string(KS_SAMPLES_DIR) + "/" + name; }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// qcfmain playing the sample's macro; the account the recorder under test
// takes goes in through the environment, as the samples say.
std::unique_ptr<test::ChildProgram> play(const std::string& script, const std::string& macro,
                                         const std::vector<std::string>& properties, const std::string& log,
                                         const std::string& display = "") {
  ::setenv("ZUR_RECORDER_USER", kUser, 1);
  ::setenv("ZUR_RECORDER_PASSWORD", kPassword, 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (display.empty()) {
    ::unsetenv("DISPLAY");
  } else {
    ::setenv("DISPLAY", display.c_str(), 1);
    // SDL and D-Bus keep what they allocate for the life of a process that
    // showed a window; the sanitizer's leak check is told so, as the test
    // program's own is.
    const std::string suppressions = log + ".lsan";
    std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
    ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
  }
  std::vector<std::string> args;
  for (const std::string& p : properties) args.insert(args.end(), {"-d", p});
  args.insert(args.end(), {"-p", sample(script), "-m", macro});
  auto program = std::make_unique<test::ChildProgram>(test::besideTestProgram("tools/qcfmain"), args, log);
  ::unsetenv("DISPLAY");
  ::unsetenv("LSAN_OPTIONS");
  return program;
}

// Ctrl-C ends a sample that runs until its window closes; the runner says
// so with its own status.
void stopWithCtrlC(test::ChildProgram& runner) {
  EXPECT_TRUE(runner.signal(SIGINT)) << "the sample ended by itself: " << runner.output();
  EXPECT_EQ(runner.waitExit(60000), 3) << runner.output();
}

// Looks at the window the X server shows until `wrong` finds nothing wrong
// with it (empty), the runner ends or time is up; what was wrong last.
std::string watchWindow(const test::VirtualScreen& screen, test::ChildProgram& runner,
                        const std::function<std::string(const test::ScreenImage&)>& wrong) {
  std::string last = "no window on the screen";
  const auto end = Clock::now() + kShowWithin;
  while (Clock::now() < end && runner.waitExit(0) == -1) {
    if (const std::optional<test::ScreenImage> image = test::grabTopLevelWindow(screen.display())) {
      last = wrong(*image);
      if (last.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return last;
}

// The demo recorder's digits in a picture-sized part of the window at
// (x, 0), read as they are or turned upside down.
std::optional<peer::PictureDigits> digitsAt(const test::ScreenImage& image, int x, bool turned) {
  if (image.width < x + kPictureW || image.height < kPictureH) return std::nullopt;
  std::vector<std::uint8_t> part(static_cast<std::size_t>(kPictureW) * kPictureH);
  for (int r = 0; r < kPictureH; ++r)
    for (int c = 0; c < kPictureW; ++c) {
      const int sr = turned ? kPictureH - 1 - r : r, sc = turned ? kPictureW - 1 - c : c;
      part[static_cast<std::size_t>(r) * kPictureW + c] =
          image.luma[static_cast<std::size_t>(sr) * image.width + x + sc];
    }
  return peer::readPictureDigits(part.data(), kPictureW, kPictureH, kPictureW);
}

std::string describe(const std::optional<peer::PictureDigits>& d) {
  return d ? "channel " + std::to_string(d->channel) + " frame " + std::to_string(d->frame) : "no picture";
}

class SampleScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.dir().string();
    // Xvfb comes with the project's packages (scripts/setup).
    ASSERT_FALSE(needsScreen() && screen().display().empty()) << screen().error();
  }
  virtual bool needsScreen() const { return true; }
  test::VirtualScreen& screen() {
    if (!screen_) screen_ = std::make_unique<test::VirtualScreen>(1024, 768);
    return *screen_;
  }
  static std::vector<std::string> recorderArgs(int channels) {
    return {"--channels", std::to_string(channels), "--size", std::to_string(kPictureW) + "x" + std::to_string(kPictureH),
            "--fps", "10", "--audio", "none"};
  }

  // Plays a sample whose window is two pictures wide against a recorder of
  // `channels` channels, until `wrong` finds nothing wrong with the window
  // the X server shows; then stops it with Ctrl-C.
  void playOnScreen(const std::string& script, const std::string& macro, int channels,
                    const std::function<std::string(const test::ScreenImage&)>& wrong) {
    RecorderUnderTest recorder(recorderArgs(channels));
    ASSERT_GT(recorder.port(), 0);
    const auto runner =
        play(script, macro, {"port=" + std::to_string(recorder.port())}, dir_ + "/qcfmain.log", screen().display());
    ASSERT_TRUE(runner->started());
    const std::string last = watchWindow(screen(), *runner, [&](const test::ScreenImage& image) -> std::string {
      if (image.width != 2 * kPictureW || image.height != kPictureH)
        return "a window of " + std::to_string(image.width) + "x" + std::to_string(image.height);
      return wrong(image);
    });
    EXPECT_EQ(last, "") << runner->output();
    stopWithCtrlC(*runner);
  }

  test::TempDir tmp_{"ks-samples"};
  std::string dir_;
  std::unique_ptr<test::VirtualScreen> screen_;
};

TEST_F(SampleScripts, LiveWindowsPaintsEachChannelInItsViewer) {
  // Live: each viewer shows its channel, and more than one picture of it.
  std::set<int> leftFrames, rightFrames;
  playOnScreen("live-windows.xml", "live.windows", 2, [&](const test::ScreenImage& image) -> std::string {
    const auto left = digitsAt(image, 0, false), right = digitsAt(image, kPictureW, false);
    if (left && left->channel == 1) leftFrames.insert(left->frame);
    if (right && right->channel == 2) rightFrames.insert(right->frame);
    if (leftFrames.size() < 2 || rightFrames.size() < 2)
      return "the Window conversation shows " + describe(left) + ", matrix viewer 1 " + describe(right);
    return {};
  });
}

TEST_F(SampleScripts, LiveViewsShowsTheChannelTurnedAndUpright) {
  // Without the view set the window would show one picture stretched over
  // both halves, in which neither half reads.
  playOnScreen("live-views.xml", "live.views", 1, [&](const test::ScreenImage& image) -> std::string {
    const auto turned = digitsAt(image, 0, true), upright = digitsAt(image, kPictureW, false);
    if (!turned || !upright || turned->channel != 1 || upright->channel != 1)
      return "the left view shows " + describe(turned) + " (turned back), the right one " + describe(upright);
    return {};
  });
}

class SampleScriptsOffScreen : public SampleScripts {
 protected:
  bool needsScreen() const override { return false; }
};

TEST_F(SampleScriptsOffScreen, LiveMotionSendsTheDetectionsFeedbackToTheRecorder) {
  RecorderUnderTest recorder(recorderArgs(1));
  ASSERT_GT(recorder.port(), 0);
  const auto runner =
      play("live-motion.xml", "live.motion", {"port=" + std::to_string(recorder.port())}, dir_ + "/qcfmain.log");
  ASSERT_TRUE(runner->started());
  // The demo clip's background moves everywhere, so the region sees motion
  // on every analysed picture.
  const auto end = Clock::now() + kShowWithin;
  while (Clock::now() < end && runner->waitExit(0) == -1 &&
         (recorder.count("<MediaFeedback Id='Cam' ") == 0 || recorder.count("MdCnt='") == 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(recorder.count("<MediaFeedback Id='Cam' "), 0) << runner->output() << recorder.transcript();
  EXPECT_GT(recorder.count("MdCnt='"), 0) << recorder.transcript();
  EXPECT_GT(recorder.count("<MRQInfo Name='cv.channelctrl' Value='lower half'/>"), 0) << recorder.transcript();
  stopWithCtrlC(*runner);
}

TEST_F(SampleScriptsOffScreen, IpScanEndsWithTheAddressesThatAnswered) {
  const std::string iptable = dir_ + "/iptable.xml", queries = dir_ + "/queries.xml";
  const auto runner =
      play("ip-scan.xml", "ip.scan", {"iptable=" + iptable, "queries=" + queries}, dir_ + "/qcfmain.log");
  ASSERT_TRUE(runner->started());
  // The scan ends the Primary loop itself, and with it the script.
  EXPECT_EQ(runner->waitExit(60000), 0) << runner->output();
  EXPECT_EQ(readAll(iptable), "<iptable><entry ip='127.0.0.1' mac='00:00:00:00:00:00'/></iptable>");
  EXPECT_EQ(readAll(queries),
            "<CxDnsQuery Id='lo' IP='127.0.0.1' Options=':arp:'/><CxDnsQuery Id='lo' IP='127.0.0.2' Options=':arp:'/>"
            "<CxDnsWaitTerminate/>");
  EXPECT_TRUE(runner->has("the result of the scan is in " + iptable)) << runner->output();
}

}  // namespace
}  // namespace ks::lvtest
