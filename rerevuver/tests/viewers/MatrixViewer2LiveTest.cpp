// Matrix viewer 2 against the demo recorder on loopback, opened by script
// requests as the live player opens it: two viewers on two worker
// apartments show their channels side by side, a resize gives a viewer a
// new device, a panorama preset shows the channel dewarped, the recorder
// hears which computer vision a viewer wants once its stream is fetched, the
// vision core analyses the live pictures in the region the live-view record
// configures and its feedback reaches the recorder, and requests before a
// Window record are dropped.
#include <gtest/gtest.h>

#include "platform/gfx/display/Display.h"
#include "platform/gfx/window/Window.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/apartments/Nm_Apartment.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/ViewerTestSupport.h"
#include "rerevuver/viewers/Nm_MatrixViewer2.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using lvtest::send;

constexpr int kCellW = 176;
constexpr int kCellH = 144;
using test::kInfo, test::kWarn;

std::string fastViewer(const std::string& name, const std::string& channel, const std::string& apartment,
                       win::HWND parent, int left, const std::string& before = "") {
  return "<NMConversation Name=\"" + name + "\" Type=\"Open\" Class=\"MatrixViewer2\"><Window Parent=\"hwnd:" +
         std::to_string(parent) + "\" Left=\"" + std::to_string(left) + "\" Width=\"" + std::to_string(kCellW) +
         "\" Height=\"" + std::to_string(kCellH) + "\" Apartment=\"" + apartment + "\"/>" + before +
         "<Stream Recorder=\"R01\" Channel=\"" + channel + "\"/></NMConversation>";
}

Nm_MatrixViewer2& viewer2Of(const std::string& name) {
  return static_cast<Nm_MatrixViewer2&>(lvtest::lastService()->findConv(name));
}

bool showsChannel(Nm_MatrixViewer2& v, int channel) {
  return lvtest::pumpUntil(
      [&] {
        const auto d = lvtest::digitsIn(v.hwnd(), 0, 0, kCellW, kCellH);
        return d && d->channel == channel;
      },
      15000);
}

class MatrixViewer2Live : public ::testing::Test {
 protected:
  void SetUp() override { lvtest::useFastPins(); }
  static std::vector<std::string> recorderArgs(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--size", "176x144", "--fps", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

TEST_F(MatrixViewer2Live, TwoViewersOnTwoWorkerApartmentsShowTheirChannelsAndAResizeTakesANewDevice) {
  lvtest::RecorderUnderTest recorder(recorderArgs({"--channels", "2"}));
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    const win::HWND parent = win::CreateWindowExW(0, nullptr, u"", win::WS_VISIBLE, 0, 0, 2 * kCellW + 40, kCellH + 40, 0);
    send(c, lvtest::recorderConv("R01", recorder.port()) + fastViewer("S01", "1", "Ap1", parent, 0) +
                fastViewer("S02", "2", "Ap2", parent, kCellW + 20));
    Nm_MatrixViewer2& one = viewer2Of("S01");
    Nm_MatrixViewer2& two = viewer2Of("S02");
    ASSERT_TRUE(one.apartment() && two.apartment());
    EXPECT_NE(one.apartment(), two.apartment());
    EXPECT_TRUE(showsChannel(one, 1));
    EXPECT_TRUE(showsChannel(two, 2));
    EXPECT_TRUE(log.contains(kInfo, "S01 device: 176x144"));
    // The window's new size reaches the worker, whose next picture takes a
    // device of that size.
    win::SetWindowPos(one.hwnd(), 0, 0, 0, 240, 180, win::SWP_NOOWNERZORDER);
    EXPECT_TRUE(lvtest::pumpUntil([&] { return log.contains(kInfo, "S01 device: 240x180"); }, 15000));
    win::DestroyWindow(parent);
  });
  EXPECT_EQ(recorder.count("<Fetch "), 2);
}

TEST_F(MatrixViewer2Live, APanoramaPresetShowsTheDewarpedViewsOfTheLiveChannel) {
  // The presets assume a lens at (705, 528) of a large sensor: of a 704x576
  // picture, the four-view preset's top-left view (azimuth 0 to 60
  // degrees, right of the centre) sees nothing, its bottom-left one (180 to
  // 240) sees the picture's left part.
  lvtest::RecorderUnderTest recorder({"--size", "704x576", "--fps", "10", "--clip-seconds", "1"});
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    constexpr int kSide = 200;
    const win::HWND parent = win::CreateWindowExW(0, nullptr, u"", win::WS_VISIBLE, 0, 0, kSide + 20, kSide + 20, 0);
    send(c, lvtest::recorderConv("R01", recorder.port()) +
                "<NMConversation Name=\"P01\" Type=\"Open\" Class=\"MatrixViewer2\"><Window Parent=\"hwnd:" +
                std::to_string(parent) + "\" Width=\"" + std::to_string(kSide) + "\" Height=\"" + std::to_string(kSide) +
                "\" Apartment=\"Ap1\" Options=\":panoview2:\"/><Stream Recorder=\"R01\" Channel=\"1\"/></NMConversation>");
    Nm_MatrixViewer2& v = viewer2Of("P01");
    auto lit = [&](int x0, int y0, int x1, int y1) {
      win::WindowImage image;
      if (!win::SnapshotWindow(v.hwnd(), &image)) return -1;
      int n = 0;
      for (int y = y0; y < y1 && y < image.height; ++y)
        for (int x = x0; x < x1 && x < image.width; ++x) n += (image.pixels[static_cast<std::size_t>(y) * image.width + x] & 0xFFFFFF) != 0;
      return n;
    };
    const int half = kSide / 2;
    // Until the first picture the window shows the blue status screen.
    EXPECT_TRUE(lvtest::pumpUntil([&] { return log.contains(kInfo, "P01 device: 200x200"); }, 20000));
    EXPECT_TRUE(lvtest::pumpUntil([&] { return lit(2, 2, half - 2, half - 2) == 0; }, 10000))
        << "the top-left view sees outside the picture";
    EXPECT_GT(lit(0, half, half, kSide), half * half / 4) << "the bottom-left view shows the picture";
    win::DestroyWindow(parent);
  });
}

TEST_F(MatrixViewer2Live, TheRecorderHearsTheWantedVisionOnceTheStreamIsFetched) {
  lvtest::RecorderUnderTest recorder(recorderArgs({}));
  ASSERT_GT(recorder.port(), 0);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    const win::HWND parent = win::CreateWindowExW(0, nullptr, u"", win::WS_VISIBLE, 0, 0, kCellW, kCellH, 0);
    // Sent before the stream is fetched: kept until the Fetch.
    const std::string imageProcess =
        R"(<SetImageProcess Priority="3"><ImageProcess><IP_SoftMotion BufferSize="19200"/></ImageProcess></SetImageProcess>)";
    send(c, lvtest::recorderConv("R01", recorder.port()) + fastViewer("S01", "1", "Ap1", parent, 0, imageProcess));
    EXPECT_TRUE(showsChannel(viewer2Of("S01"), 1));
    EXPECT_TRUE(lvtest::pumpUntil([&] { return recorder.count("cv.priority") > 0; }));
    win::DestroyWindow(parent);
  });
  const std::string t = recorder.transcript();
  const std::size_t fetch = t.find("<Fetch ");
  const std::size_t detection = t.find("Name='cv.detection' Value='1'");
  const std::size_t priority = t.find("Name='cv.priority' Value='3'");
  ASSERT_NE(fetch, std::string::npos) << t;
  ASSERT_NE(detection, std::string::npos) << t;
  ASSERT_NE(priority, std::string::npos) << t;
  EXPECT_LT(fetch, detection);
  EXPECT_LT(detection, priority);
  EXPECT_EQ(recorder.count("cv.detection"), 1);
}

TEST_F(MatrixViewer2Live, TheVisionCoreAnalysesTheLivePicturesAndItsFeedbackReachesTheRecorder) {
  // The demo clip's background moves everywhere: the region (the picture's
  // lower half) sees motion on every analysed picture.
  lvtest::RecorderUnderTest recorder(recorderArgs({}));
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    const win::HWND parent = win::CreateWindowExW(0, nullptr, u"", win::WS_VISIBLE, 0, 0, kCellW, kCellH, 0);
    const std::string imageProcess =
        R"(<SetImageProcess Priority="2"><ImageProcess RegionName="yard" ChgUuid="u-yard">)"
        R"(<IP_SoftMotion Interval="200ms" BufferSize="19200" Threshold="4">)"
        R"(<Roi><Rectangle Left="0" Top="50000" Right="100000" Bottom="100000"/></Roi><ObjSize x="2000" y="2000"/>)"
        R"(</IP_SoftMotion></ImageProcess></SetImageProcess>)";
    send(c, lvtest::recorderConv("R01", recorder.port()) + fastViewer("S01", "1", "Ap1", parent, 0, imageProcess));
    EXPECT_TRUE(showsChannel(viewer2Of("S01"), 1));
    EXPECT_TRUE(lvtest::pumpUntil([&] { return recorder.count("Value='yard'") > 0; }, 15000));
    EXPECT_TRUE(log.contains(kInfo, "init motion detection: u-yard"));
    win::DestroyWindow(parent);
  });
  // Measures and channel control, both named by the viewer; the 3000 ms
  // hold lets the one region's requests through each time.
  EXPECT_GT(recorder.count("<MediaFeedback Id='S01' "), 0) << recorder.transcript();
  EXPECT_GT(recorder.count("MdCnt='"), 0) << recorder.transcript();
  EXPECT_GT(recorder.count("<MRQInfo Name='cv.channelctrl' Value='yard'/>"), 0) << recorder.transcript();
}

TEST_F(MatrixViewer2Live, RequestsBeforeAWindowRecordAreDroppedAndNoRenderMakesNoWindow) {
  lvtest::RecorderUnderTest recorder(recorderArgs({}));
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) +
                R"(<NMConversation Name="S01" Type="Open" Class="MatrixViewer2"><Stream Recorder="R01" Channel="1"/></NMConversation>)");
    EXPECT_TRUE(log.contains(kWarn, "S01: no apartment before a Window record"));
    send(c, R"(<NMConversation Name="S01"><Window Apartment="Ap1" Options=":no_render:"/></NMConversation>)");
    Nm_MatrixViewer2& v = viewer2Of("S01");
    EXPECT_TRUE(v.noRender());
    EXPECT_EQ(v.hwnd(), 0u);
    ASSERT_TRUE(v.apartment());
    // Its samples reach the worker, which drops them without a window.
    EXPECT_TRUE(lvtest::pumpUntil([&] { return recorder.count("<Fetch ") > 0; }));
    lvtest::pumpFor(500);
    send(c, R"(<NMConversation Name="S01" Type="Close"/>)");
  });
}

}  // namespace
}  // namespace ks
