// Matrix viewer 3 against the demo recorder on loopback, opened by script
// requests as the start-up script opens it: live pictures whose channel
// number and frame counter are read back from the window, the status line
// through lost connections, refused access, video loss and a recorder that
// vanishes in the middle of a picture.
#include <gtest/gtest.h>

#include <set>

#include "platform/audio/AudioTesting.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/ViewerTestSupport.h"
#include "rerevuver/viewers/Nm_MatrixViewer3.h"
#include "platform/text/Utf.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using lvtest::send;

constexpr int kViewW = 176;
constexpr int kViewH = 144;

// Every status line the viewer showed, in order, while the test pumped.
class StatusTrail {
 public:
  explicit StatusTrail(const Nm_MatrixViewer3& v) : v_(v) {}
  void look() {
    if (trail.empty() || trail.back() != v_.statusText()) trail.push_back(v_.statusText());
  }
  bool saw(const std::u16string& text) const {
    for (const auto& t : trail)
      if (t == text) return true;
    return false;
  }
  std::vector<std::u16string> trail;

 private:
  const Nm_MatrixViewer3& v_;
};

std::string viewerConv(const std::string& name, const std::string& channel, const std::string& options = "") {
  return "<NMConversation Name=\"" + name + "\" Type=\"Open\" Class=\"MatrixViewer3\"><Window Width=\"" +
         std::to_string(kViewW) + "\" Height=\"" + std::to_string(kViewH) + "\" Options=\"" + options +
         "\"/><Stream Recorder=\"R01\" Channel=\"" + channel + "\"/></NMConversation>";
}

Nm_MatrixViewer3& viewer3Of(const std::string& name) {
  return static_cast<Nm_MatrixViewer3&>(lvtest::lastService()->findConv(name));
}

// Pumps until the viewer shows a picture of `channel` with a frame counter
// above `after`; the frame shown, or -1.
int waitForPicture(Nm_MatrixViewer3& v, int channel, int after, StatusTrail* trail = nullptr, int ms = 60000) {
  int frame = -1;
  lvtest::pumpUntil(
      [&] {
        if (trail) trail->look();
        // A picture shown since the status line went (a stale one under a
        // status line does not count).
        if (!v.statusText().empty()) return false;
        const auto d = lvtest::digitsIn(v.hwnd(), 0, 0, kViewW, kViewH);
        if (d && d->channel == channel && d->frame > after) frame = d->frame;
        return frame >= 0;
      },
      ms);
  return frame;
}

class MatrixViewer3Live : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::useFastPins();
    win::audiotest::useNullDevice(true);
  }
  void TearDown() override { win::audiotest::clear(); }
  static std::vector<std::string> recorderArgs(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--size", "176x144", "--fps", "10", "--audio-channels", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

TEST_F(MatrixViewer3Live, ShowsLivePicturesOfAnH264AndAJpegChannel) {
  lvtest::RecorderUnderTest recorder(recorderArgs({"--channels", "2", "--channel", "2:jpeg"}));
  ASSERT_GT(recorder.port(), 0);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) + viewerConv("S01", "1") + viewerConv("S02", "2"));
    Nm_MatrixViewer3& h264 = viewer3Of("S01");
    Nm_MatrixViewer3& jpeg = viewer3Of("S02");
    EXPECT_EQ(h264.statusText(), u"REQUESTING VIDEO...");
    const int first = waitForPicture(h264, 1, -1);
    ASSERT_GE(first, 0) << lvtest::pixelAt(h264.hwnd(), 0, 0);
    EXPECT_GT(waitForPicture(h264, 1, first), first);
    const int j = waitForPicture(jpeg, 2, -1);
    ASSERT_GE(j, 0);
    EXPECT_GT(waitForPicture(jpeg, 2, j), j);
    EXPECT_TRUE(h264.statusText().empty());
    // Channel 2 carries the audio.
    EXPECT_FALSE(h264.audio());
    EXPECT_TRUE(jpeg.audio());
  });
  // Each viewer asked for its channel once and fetched it.
  EXPECT_EQ(recorder.count("Type='Live'"), 2) << recorder.transcript();
  EXPECT_EQ(recorder.count("<Fetch "), 2);
}

TEST_F(MatrixViewer3Live, ALostMediaConnectionShowsRetryingThenPicturesAgain) {
  lvtest::RecorderUnderTest recorder(recorderArgs({"--drop-after", "1.5"}));
  ASSERT_GT(recorder.port(), 0);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) + viewerConv("S01", "1"));
    Nm_MatrixViewer3& v = viewer3Of("S01");
    StatusTrail trail(v);
    const int first = waitForPicture(v, 1, -1, &trail);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(lvtest::pumpUntil([&] {
      trail.look();
      return trail.saw(u"CONNECTION RETRYING...");
    })) << "statuses seen: " << trail.trail.size();
    // Pictures come back once the pins have logged in again.
    EXPECT_GE(waitForPicture(v, 1, -1, &trail), 0);
    EXPECT_TRUE(v.statusText().empty());
  });
}

TEST_F(MatrixViewer3Live, AVideoLossMarkerShowsVideoLossAndKeepsIt) {
  lvtest::RecorderUnderTest recorder(recorderArgs({"--video-loss", "1@1"}));
  ASSERT_GT(recorder.port(), 0);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) + viewerConv("S01", "1"));
    Nm_MatrixViewer3& v = viewer3Of("S01");
    // A slow machine may take the first picture and the loss in one go, and
    // the status line then covers the picture's digits: the pictures are
    // known to have come by the picture buffer their decoder announced.
    ASSERT_TRUE(lvtest::pumpUntil([&] { return v.statusText() == u"VIDEO LOSS"; }, 20000));
    EXPECT_TRUE(v.dibReady());
    lvtest::pumpFor(300);
    EXPECT_EQ(v.statusText(), u"VIDEO LOSS");
  });
}

TEST_F(MatrixViewer3Live, RefusedAccessShowsConnectionErrorAndOpensNoMediaConnection) {
  lvtest::RecorderUnderTest recorder(recorderArgs({}));
  ASSERT_GT(recorder.port(), 0);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port(), "wrong") + viewerConv("S01", "1"));
    Nm_MatrixViewer3& v = viewer3Of("S01");
    ASSERT_TRUE(lvtest::pumpUntil([&] { return v.statusText() == u"CONNECTION ERROR (TRYING...)"; }));
    EXPECT_FALSE(v.isBound());
  });
  EXPECT_EQ(recorder.count("Type='Live'"), 0);
}

TEST_F(MatrixViewer3Live, BrokenStreamsCostTheConnectionNotTheViewer) {
  // Malformed XML, and a recorder that vanishes half-way through a picture.
  for (const char* fault : {"--malformed-after", "--vanish-after"}) {
    lvtest::RecorderUnderTest recorder(recorderArgs({fault, "1.2"}));
    ASSERT_GT(recorder.port(), 0);
    lvtest::runLoader([&](QcfLoaderCtrl& c) {
      lvtest::openViewerService(c);
      send(c, lvtest::recorderConv("R01", recorder.port()) + viewerConv("S01", "1"));
      Nm_MatrixViewer3& v = viewer3Of("S01");
      StatusTrail trail(v);
      ASSERT_GE(waitForPicture(v, 1, -1, &trail), 0) << fault;
      ASSERT_TRUE(lvtest::pumpUntil([&] {
        trail.look();
        return trail.saw(u"CONNECTION RETRYING...");
      })) << fault;
      EXPECT_GE(waitForPicture(v, 1, -1, &trail), 0) << fault;
    });
    EXPECT_GE(recorder.count("Type='Live'"), 2) << fault;
  }
}

// A channel the recorder does not have: the query is still fetched, but
// the cell and the log say so, and nothing claims it is connected.
TEST_F(MatrixViewer3Live, AChannelTheRecorderDoesNotHaveIsSaidInTheCellAndTheLog) {
  lvtest::RecorderUnderTest recorder(recorderArgs({"--channels", "2"}));
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) + viewerConv("S03", "3"));
    Nm_MatrixViewer3& v = viewer3Of("S03");
    ASSERT_TRUE(lvtest::pumpUntil([&] { return v.statusText() == u"CHANNEL NOT AVAILABLE"; }))
        << "status: " << win::utf16ToUtf8(v.statusText());
    lvtest::pumpFor(500);
    EXPECT_EQ(v.statusText(), u"CHANNEL NOT AVAILABLE");
  });
  EXPECT_EQ(log.count(test::kWarn, "S03: the recorder has no live stream for channel 3"), 1);
  EXPECT_EQ(recorder.count("<Fetch "), 1) << recorder.transcript();
}

// A recorder that stops in the middle of a picture and sends nothing more:
// after the silence setting the connection is dropped, said at WARN, the
// cell says it is retrying, and the pictures come back.
TEST_F(MatrixViewer3Live, AMediaConnectionStalledMidPictureIsSaidAndConnectsAgain) {
  lvtest::RecorderUnderTest recorder(recorderArgs({"--hostile", "stall@1", "--hostile-channel", "1"}));
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) + viewerConv("S01", "1"));
    Nm_MatrixViewer3& v = viewer3Of("S01");
    StatusTrail trail(v);
    ASSERT_GE(waitForPicture(v, 1, -1, &trail), 0);
    ASSERT_TRUE(lvtest::pumpUntil(
        [&] {
          trail.look();
          return trail.saw(u"CONNECTION RETRYING...");
        },
        30000));
    EXPECT_GE(waitForPicture(v, 1, -1, &trail, 30000), 0);
  });
  EXPECT_GE(log.count(test::kWarn, "S01: the media connection of channel 1 is dropped: nothing received for "), 1);
  EXPECT_GE(recorder.count("Type='Live'"), 2) << recorder.transcript();
}

TEST_F(MatrixViewer3Live, ANewStreamRecordSwitchesChannelAndCodec) {
  lvtest::RecorderUnderTest recorder(recorderArgs({"--channels", "2", "--channel", "2:jpeg"}));
  ASSERT_GT(recorder.port(), 0);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) + viewerConv("S01", "1"));
    Nm_MatrixViewer3& v = viewer3Of("S01");
    ASSERT_GE(waitForPicture(v, 1, -1), 0);
    send(c, R"(<NMConversation Name="S01"><Stream Recorder="R01" Channel="2"/></NMConversation>)");
    EXPECT_GE(waitForPicture(v, 2, -1), 0);
    // ":stop:" closes the media connection and keeps the pictures' place.
    send(c, R"(<NMConversation Name="S01"><Stream Recorder="R01" Channel="2" Options=":stop:"/></NMConversation>)");
    EXPECT_FALSE(v.isBound());
  });
}

}  // namespace
}  // namespace ks
