// The example scripts of tools/samples/ played by qcfmain as a user plays
// them, each checked by what it must show: the motion detection's feedback
// in the demo recorder's transcript, the view set's two views and the two
// viewers' channels in the window an X server of the test's own shows, the
// IP scan's result in its file; and what the console tells a user who has
// no display, no account in the environment or no recorder.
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

// qcfmain playing the sample's macro, the properties defined before its
// script as the README says (and `late` ones after it); the account the
// recorder under test takes goes in through the environment, as the samples
// say, unless the user forgot it.
std::unique_ptr<test::ChildProgram> play(const std::string& script, const std::string& macro,
                                         const std::vector<std::string>& properties, const std::string& log,
                                         const std::string& display = "", bool account = true,
                                         const std::vector<std::string>& late = {}) {
  if (account) {
    ::setenv("ZUR_RECORDER_USER", kUser, 1);
    ::setenv("ZUR_RECORDER_PASSWORD", kPassword, 1);
  } else {
    ::unsetenv("ZUR_RECORDER_USER");
    ::unsetenv("ZUR_RECORDER_PASSWORD");
  }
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
  args.insert(args.end(), {"-p", sample(script)});
  for (const std::string& p : late) args.insert(args.end(), {"-d", p});
  args.insert(args.end(), {"-m", macro});
  auto program = std::make_unique<test::ChildProgram>(test::besideTestProgram("tools/qcfmain"), args, log);
  ::unsetenv("DISPLAY");
  ::unsetenv("LSAN_OPTIONS");
  return program;
}

// Ctrl-C ends a sample that runs until its window closes, as the README
// says to; the runner says so with its own status, and its log at INFO: the
// user asked for it.
void stopWithCtrlC(test::ChildProgram& runner) {
  EXPECT_TRUE(runner.signal(SIGINT)) << "the sample ended by itself: " << runner.output();
  EXPECT_EQ(runner.waitExit(60000), 3) << runner.output();
  const std::string log = runner.output();
  EXPECT_NE(log.find("INFO  - qcfmain: exit status 3: stopped by SIGINT"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR - qcfmain: exit status"), std::string::npos) << log;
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
  // The recorder's audio ("none", or a codec for channel 1).
  static std::vector<std::string> recorderArgs(int channels, const std::string& audio = "none") {
    return {"--channels", std::to_string(channels), "--size", std::to_string(kPictureW) + "x" + std::to_string(kPictureH),
            "--fps", "10", "--audio", audio};
  }

  // Plays a sample whose window is two pictures wide against a recorder
  // started with `recorderOptions`, until `wrong` finds nothing wrong with
  // the window the X server shows; then stops it with Ctrl-C. What it
  // printed goes to `output`.
  void playOnScreen(const std::string& script, const std::string& macro,
                    const std::vector<std::string>& recorderOptions,
                    const std::function<std::string(const test::ScreenImage&)>& wrong, std::string* output = nullptr) {
    RecorderUnderTest recorder(recorderOptions);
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
    // The window is on the screen, and nothing says otherwise.
    EXPECT_FALSE(runner->has("no display")) << runner->output();
    if (output) *output = runner->output();
  }

  test::TempDir tmp_{"ks-samples"};
  std::string dir_;
  std::unique_ptr<test::VirtualScreen> screen_;
};

TEST_F(SampleScripts, LiveWindowsPaintsEachChannelInItsViewer) {
  // Live: each viewer shows its channel, and more than one picture of it.
  // Channel 1 carries G.711 beside its pictures, as the demo recorder's
  // does by default.
  std::set<int> leftFrames, rightFrames;
  const auto wrong = [&](const test::ScreenImage& image) -> std::string {
    const auto left = digitsAt(image, 0, false), right = digitsAt(image, kPictureW, false);
    if (left && left->channel == 1) leftFrames.insert(left->frame);
    if (right && right->channel == 2) rightFrames.insert(right->frame);
    if (leftFrames.size() < 2 || rightFrames.size() < 2)
      return "the Window conversation shows " + describe(left) + ", matrix viewer 1 " + describe(right);
    return {};
  };
  std::string output;
  playOnScreen("live-windows.xml", "live.windows", recorderArgs(2, "g711u"), wrong, &output);
  // The stream's audio is no picture of the window's.
  EXPECT_EQ(output.find("picture not shown"), std::string::npos) << output;
}

TEST_F(SampleScripts, LiveViewsShowsTheChannelTurnedAndUpright) {
  // Without the view set the window would show one picture stretched over
  // both halves, in which neither half reads.
  playOnScreen("live-views.xml", "live.views", recorderArgs(1), [&](const test::ScreenImage& image) -> std::string {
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
  // on every analysed picture. Its measure and its channel request are
  // two feedbacks one after the other: each is waited for.
  const char* const feedbacks[] = {"<MediaFeedback Id='Cam' ", "MdCnt='",
                                   "<MRQInfo Name='cv.channelctrl' Value='lower half'/>"};
  const auto allCame = [&] {
    for (const char* f : feedbacks)
      if (recorder.count(f) == 0) return false;
    return true;
  };
  const auto end = Clock::now() + kShowWithin;
  while (Clock::now() < end && runner->waitExit(0) == -1 && !allCame())
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const char* f : feedbacks)
    EXPECT_GT(recorder.count(f), 0) << f << "\n" << runner->output() << recorder.transcript();
  stopWithCtrlC(*runner);
  // The user is told, once, that the window is not there to see.
  EXPECT_EQ(runner->count("no display ("), 1) << runner->output();
  EXPECT_TRUE(runner->has("): the windows are not shown")) << runner->output();
}

// The README's order points a sample elsewhere: what is defined before its
// script's -p takes, here the recorder's port and the channel; a definition
// after it changes nothing, which the console says at WARN, once, with the
// order that works. That one would point the sample at the default port,
// where this recorder is not.
TEST_F(SampleScriptsOffScreen, DefinitionsBeforeItsScriptPointASampleElsewhere) {
  RecorderUnderTest recorder(recorderArgs(2));
  ASSERT_GT(recorder.port(), 0);
  const std::string port = std::to_string(recorder.port());
  const auto runner = play("live-motion.xml", "live.motion", {"port=" + port, "channel=2"}, dir_ + "/qcfmain.log",
                           "", true, {"port=3557"});
  ASSERT_TRUE(runner->started());
  const auto end = Clock::now() + kShowWithin;
  while (Clock::now() < end && runner->waitExit(0) == -1 && recorder.count("MdCnt='") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(recorder.count("MdCnt='"), 0) << runner->output() << recorder.transcript();
  EXPECT_GT(recorder.count("<MediaQuery Id='Cam' Type='Live' Channel='2'"), 0) << recorder.transcript();
  EXPECT_EQ(recorder.count("Channel='1'"), 0) << recorder.transcript();
  stopWithCtrlC(*runner);
  const std::string ignored = "WARN  - QcfMain_main_arg(): -d port=3557 is ignored: port keeps its value " + port +
                              " (a property keeps its first value: give -d before the -p of the script it is for)";
  EXPECT_EQ(runner->count(ignored), 1) << runner->output();
  EXPECT_EQ(runner->count("is ignored"), 1) << runner->output();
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

// A sample that cannot log in, or whose recorder is not there, keeps
// trying; the console says why at WARN, each thing once.
TEST_F(SampleScriptsOffScreen, ASampleThatCannotLogInOrConnectSaysWhy) {
  struct Case {
    const char* name;
    bool recorderThere;
    bool account;
    std::vector<std::string> said;  // PORT: the recorder's port
  };
  const Case cases[] = {
      {"without the account",
       true,
       false,
       {"${env.ZUR_RECORDER_USER}: the environment variable ZUR_RECORDER_USER is not set",
        "${env.ZUR_RECORDER_PASSWORD}: the environment variable ZUR_RECORDER_PASSWORD is not set",
        "R01: the recorder at 127.0.0.1:PORT refused user '${env.ZUR_RECORDER_USER}'"}},
      {"with nothing listening", false, true, {"R01: cannot reach the recorder at 127.0.0.1:PORT: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RecorderUnderTest> recorder;
    const test::RefusingPort vacant;
    int port = vacant.port();
    if (c.recorderThere) {
      recorder.emplace(recorderArgs(1));
      port = recorder->port();
    }
    ASSERT_GT(port, 0);
    // Attempts come quickly, so the test sees several.
    ::setenv("ZUR_RECONNECT_MS", "200", 1);
    const auto runner = play("live-windows.xml", "live.windows", {"port=" + std::to_string(port)},
                             dir_ + "/qcfmain-" + std::to_string(port) + ".log", "", c.account);
    ::unsetenv("ZUR_RECONNECT_MS");
    ASSERT_TRUE(runner->started());
    std::vector<std::string> said;
    for (std::string line : c.said) {
      if (const auto at = line.find("PORT"); at != std::string::npos) line.replace(at, 4, std::to_string(port));
      said.push_back(line);
    }
    // The last comes last; then the connection goes on trying a while.
    EXPECT_TRUE(runner->waitFor(said.back(), 60000)) << said.back() << "\n" << runner->output();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stopWithCtrlC(*runner);
    const std::string output = runner->output();
    for (const std::string& text : said) {
      EXPECT_EQ(runner->count(text), 1) << text << "\n" << output;
      const auto at = output.find(text);
      if (at == std::string::npos) continue;
      // The start of its line, with the level.
      const auto newline = output.rfind('\n', at);
      const std::size_t from = newline == std::string::npos ? 0 : newline + 1;
      EXPECT_NE(output.substr(from, at - from).find("WARN"), std::string::npos) << output.substr(from, 200);
    }
  }
}

}  // namespace
}  // namespace ks::lvtest
