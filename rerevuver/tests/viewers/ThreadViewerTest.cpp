// Thread viewers driven through their Nm_Thread on the test's own thread
// (no worker started), so that pixels, devices and log lines can be read
// after each pass: device sizes, status screens, markers, computer-vision
// levels, the analysis size without rendering, re-publishing options and
// the text overlay, and the apartment verbs and warnings.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "kscore/base/AssertionException.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/com/Ledger.h"
#include "platform/com/SharedCharge.h"
#include "platform/gfx/display/Display.h"
#include "platform/gfx/window/Window.h"
#include "qcfloader/resources/ResManager.h"
#include "rerevuver/apartments/Nm_Thread.h"
#include "rerevuver/tests/ViewerTestSupport.h"
#include "rerevuver/tests/apartments/ApartmentTestSupport.h"
#include "rerevuver/threadviewer/Nm_ThreadViewer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using lvtest::kBlue, lvtest::kRed, lvtest::defineText;

using namespace aptest;

using test::kInfo, test::kWarn, test::kError;

// Pixels of the window's image in the rectangle for which `match` holds.
int countPixels(win::HWND hwnd, int x0, int y0, int x1, int y1, const std::function<bool(std::uint32_t)>& match) {
  win::WindowImage image;
  // A window without an image gives -1, so neither a check for zero pixels nor one for more than
  // zero passes by mistake.
  if (!win::SnapshotWindow(hwnd, &image)) return -1;
  int n = 0;
  // The rectangle is cut to the image and excludes x1 and y1, so a caller may ask for more than
  // the window has: 170 columns of a 160-wide window count 160.
  for (int y = std::max(0, y0); y < y1 && y < image.height; ++y)
    for (int x = std::max(0, x0); x < x1 && x < image.width; ++x)
      n += match(image.pixels[static_cast<std::size_t>(y) * image.width + x]) ? 1 : 0;
  return n;
}

// Equal channels strictly between 100 and 160: 0x828282 (130) counts, while the black of an empty
// dewarped view and the red of the status text do not.
bool isGrey(std::uint32_t p) {
  const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return r == g && g == b && r > 100 && r < 160;
}

// Builds a configuration with one region. The buffer size goes to motion detection alone; a test
// that wants one for object detection sets it on the returned record.
std::unique_ptr<DX_SetImageProcessRec> imageProcess(int priority, bool motion, bool objects, int bufferSize = 0) {
  std::unique_ptr<DX_SetImageProcessRec> rec = newDX_SetImageProcessRec();
  rec->Priority = priority;
  std::unique_ptr<ImageProcessRec> region = newImageProcessRec();
  if (motion) {
    region->IP_SoftMotion.reset(newIP_SoftMotionRec());
    region->IP_SoftMotion->BufferSize = bufferSize;
  }
  if (objects) region->IP_ObjDetection.reset(newIP_ObjDetectionRec());
  rec->ImageProcess.append(std::move(region));
  return rec;
}

// Keeps the feedback the viewers send towards the recorder, as XML text.
class FeedbackLog final : public NMApartmentProtocolDummy {
 public:
  void MediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) override {
    std::ostringstream text;
    text << *rec;
    sent.push_back(text.str());
  }
  int count(const std::string& part) const {
    // Counts records that contain the part, not its occurrences, so a record that holds it twice
    // adds one.
    return static_cast<int>(std::count_if(sent.begin(), sent.end(),
                                          [&](const std::string& s) { return s.find(part) != std::string::npos; }));
  }
  std::vector<std::string> sent;
};

class NullThreadSite final : public Nm_ThreadSite {
 public:
  // Hands out the same object on each call, so a test can read through site_.feedback what the
  // viewers sent.
  std::shared_ptr<NMApartmentProtocol> backChannel() override { return feedback; }
  std::shared_ptr<Nm_PictureHandover> pictureHandover() override { return pictures; }

  std::shared_ptr<FeedbackLog> feedback = std::make_shared<FeedbackLog>();
  std::shared_ptr<Nm_PictureHandover> pictures = std::make_shared<Nm_PictureHandover>();
};

class ThreadViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    resetCodec();
    // The texts are defined under "Player." plus the code, while the tests send the bare code:
    // "NS:Requesting" as a status message, "VErr:VideoLoss" as a marker.
    defineText("Player.NS:Requesting", "REQUESTING VIDEO...");
    defineText("Player.VErr:VideoLoss", "VIDEO LOSS");
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the windows go while the thread and its
    // viewers still exist.
    for (win::HWND w : windows_) win::DestroyWindow(w);
  }

  win::HWND window(int w, int h) {
    const win::HWND hwnd = win::CreateWindowExW(0, nullptr, u"", win::WS_VISIBLE, 0, 0, w, h, 0);
    windows_.push_back(hwnd);
    return hwnd;
  }
  // A viewer "V" of the stream size `size` in `hwnd`.
  Nm_ThreadViewer& open(win::HWND hwnd, const std::string& size = "64x48", const std::string& options = "") {
    // Opening "V" again replaces the viewer, so a reference from an earlier call must not be used
    // afterwards. The options go ahead of the header because the decoder reads the output flags,
    // which depend on the panorama preset, when it opens.
    initViewer(thread, "V", static_cast<std::uint32_t>(hwnd));
    if (!options.empty()) sendMessage(thread, "V", "SetOptions", options);
    sendHeader(thread, "V", size);
    return *thread.findViewer("V");
  }
  // Delivers one sample and runs the pass that decodes and shows it, so its effects can be checked
  // on return. The tests give the first picture after a header an f of 0 and leave later ones at
  // 1.
  void picture(std::int64_t t, std::int32_t f = 1) {
    sendSample(thread, "V", t, f);
    thread.afterDispatch();
  }
  // A marker travels as a media sample. While the viewer has a decoder the sample goes through
  // decodeSample() like a picture; without one the viewer reads the marker itself.
  void marker(const std::string& code) {
    std::unique_ptr<MediaSampleRec> rec = lvtest::markerSample(code);
    rec->Id = "V";
    thread.MediaSample(std::move(rec));
    thread.afterDispatch();
  }
  // Plays the recorder's confirmation of a vision level. A verb of 1 withdraws it: the same value
  // "2" that started the vision then ends it.
  void vision(const std::string& level, std::int32_t verb = 0) {
    std::unique_ptr<MQ_MRQInfoRec> rec = newMQ_MRQInfoRec();
    rec->Id = "V";
    rec->Name = "cv.status.connection";
    rec->Value = level;
    rec->Verb = verb;
    thread.MRQInfo(std::move(rec));
  }
  // Wraps the configuration in the apartment's record and gives up ownership of it, so a test has
  // to finish changing it before this call.
  void setImageProcess(std::unique_ptr<DX_SetImageProcessRec> ip) {
    std::unique_ptr<NMSetImageProcessRec> rec = newNMSetImageProcessRec();
    rec->Id = "V";
    rec->SetImageProcess.reset(std::move(ip));
    thread.SetImageProcess(std::move(rec));
  }

  test::TestApartment apartment_;
  std::vector<win::HWND> windows_;
  NullThreadSite site_;
  // Declared last and so destroyed first, while the site it was given and the apartment still
  // exist.
  Nm_Thread thread{site_, "T"};
};

TEST_F(ThreadViewer, TakesADeviceOfTheClientSizeWithAnEvenWidthOfAtLeast32) {
  // The width of 801 becomes 802 while the height of 601 stays odd, and 20 x 10 is raised to 32 in
  // both directions. 64 x 48 already satisfies both rules and is taken as it is.
  struct Case {
    int w, h, deviceW, deviceH;
  } cases[] = {{801, 601, 802, 601}, {20, 10, 32, 32}, {64, 48, 64, 48}};
  for (const Case& c : cases) {
    const win::HWND hwnd = window(c.w, c.h);
    win::RECT client{};
    ASSERT_TRUE(win::GetClientRect(hwnd, &client));
    // The expected device sizes are derived from the client area, so the window must have no frame
    // that takes part of it.
    ASSERT_EQ(client.right, c.w);
    Nm_ThreadViewer& v = open(hwnd, "704x480");
    picture(1, 0);
    ASSERT_TRUE(v.device()) << c.w;
    EXPECT_EQ(v.device()->width(), c.deviceW) << c.w;
    EXPECT_EQ(v.device()->height(), c.deviceH) << c.w;
    EXPECT_GT(countPixels(hwnd, 0, 0, c.w, c.h, isGrey), 0) << c.w;
  }
}

TEST_F(ThreadViewer, APanoramaPresetAsksForRgbPicturesAndShowsThemDewarped) {
  // The presets' lens sits at (705, 528): a picture that holds it shows
  // grey views; a small one leaves every view black.
  struct Case {
    const char* size;
    bool grey;
  } cases[] = {{"1410x1056", true}, {"64x48", false}};
  for (const Case& c : cases) {
    const win::HWND hwnd = window(120, 90);
    Nm_ThreadViewer& v = open(hwnd, c.size, ":panoview1:");
    // The flags follow from the options alone, so they are right before a decoder exists; 2 is the
    // request for RGB output.
    EXPECT_EQ(v.outputFormatFlags(), 2);
    picture(1, 0);
    EXPECT_EQ(v.requestedSurfaceMode(), Nm_ThreadViewer::kRgbSurface);
    ASSERT_TRUE(v.dewarper());
    EXPECT_EQ(v.dewarper()->viewSetName(), "HB1x2CO");
    EXPECT_EQ(v.dewarper()->outWidth(), 120);
    const int grey = countPixels(hwnd, 0, 0, 120, 90, isGrey);
    // At least nine tenths of the view must be grey, more than 9720 of 10800 pixels. The remainder
    // leaves room for parts of the views that fall outside the source picture.
    if (c.grey)
      EXPECT_GT(grey, 120 * 90 * 9 / 10) << c.size;
    else
      EXPECT_EQ(grey, 0) << c.size;
  }
}

TEST_F(ThreadViewer, APanoramaViewSetIsDewarpedWithItsInterpolationAndRebuiltOnlyWhenItChanges) {
  const win::HWND hwnd = window(120, 90);
  Nm_ThreadViewer& v = open(hwnd, "640x480");
  std::unique_ptr<DX_PanoViewRec> view = newDX_PanoViewRec();
  view->PanoView = "one";
  view->ChgUuid = "u1";
  view->InterpolationMode = 2;
  std::unique_ptr<Pano_SubViewRec> sub = newPano_SubViewRec();
  sub->Algorithm = "Cylindrical";
  sub->w = sub->h = 100000;
  sub->cx = sub->cy = 50000;
  sub->rw = 40000;
  sub->Param1 = 20;
  sub->Param2 = 40;
  sub->Param4 = 180;
  view->SubView.append(std::move(sub));
  // Given to the viewer directly; the thread's record would end in the same call once
  // setPanoView() has unwrapped it.
  v.applyPanoView(std::move(view));
  EXPECT_EQ(v.outputFormatFlags(), 2);
  // The decoder reads the flags when it opens: a new header.
  sendHeader(thread, "V", "640x480");
  picture(1, 0);
  ASSERT_TRUE(v.dewarper());
  // Kept to compare addresses: the same dewarper after the second picture shows that an unchanged
  // view is not built again.
  const VideoUndistorter* first = v.dewarper();
  EXPECT_EQ(first->viewSetName(), "one");
  EXPECT_EQ(first->interpolation(), 2);
  picture(2);
  EXPECT_EQ(v.dewarper(), first);
  EXPECT_GT(countPixels(hwnd, 0, 0, 120, 90, isGrey), 120 * 90 / 2);

  // An algorithm the dewarper does not know shows the picture as it is.
  test::LogCapture log;
  // No new header is needed for this view: the decoder already delivers RGB, and the view is
  // looked at again when the next picture is copied.
  std::unique_ptr<DX_PanoViewRec> bad = newDX_PanoViewRec();
  bad->PanoView = "two";
  std::unique_ptr<Pano_SubViewRec> odd = newPano_SubViewRec();
  odd->Algorithm = "Fisheye9000";
  bad->SubView.append(std::move(odd));
  v.applyPanoView(std::move(bad));
  picture(3);
  EXPECT_TRUE(log.contains(kWarn, "[pano] Undistort error: Unknown algorithm, Fisheye9000"));
  // All 10800 pixels are grey, where a dewarped view may leave some black, so this tells the plain
  // stretched picture from a view.
  EXPECT_EQ(countPixels(hwnd, 0, 0, 120, 90, isGrey), 120 * 90);
}

TEST_F(ThreadViewer, AResizeTakesANewDeviceAtTheNextPicture) {
  const win::HWND hwnd = window(100, 80);
  Nm_ThreadViewer& v = open(hwnd);
  picture(1, 0);
  ASSERT_TRUE(v.device());
  EXPECT_EQ(v.device()->width(), 100);
  win::SetWindowPos(hwnd, 0, 0, 0, 160, 120, win::SWP_NOOWNERZORDER);
  // The message announces the new size, but the device is replaced when the next decoded picture
  // checks it, hence the picture before the expectations.
  sendMessage(thread, "V", "WndResize");
  picture(2);
  EXPECT_EQ(v.device()->width(), 160);
  EXPECT_EQ(v.device()->height(), 120);
}

TEST_F(ThreadViewer, AStatusMessageShowsTheBlueStatusScreenAndDropsTheDecoderUntilTheNextHeader) {
  test::LogCapture log;
  const win::HWND hwnd = window(200, 150);
  Nm_ThreadViewer& v = open(hwnd);
  picture(1, 0);
  ASSERT_GT(countPixels(hwnd, 0, 0, 200, 150, isGrey), 1000);
  sendMessage(thread, "V", "VMsg", "NS:Requesting");
  // The message just marks the viewer for a reset. This pass releases the decoder and the device,
  // then paints the status screen because no device is left.
  thread.afterDispatch();
  EXPECT_FALSE(v.decoder());
  EXPECT_FALSE(v.device());
  EXPECT_EQ(v.statusText(), u"REQUESTING VIDEO...");
  // The point lies below the band from y 27 to 60 in which the red text is looked for, so it shows
  // the background.
  EXPECT_EQ(lvtest::pixelAt(hwnd, 150, 120), kBlue);
  EXPECT_GT(countPixels(hwnd, 27, 27, 200, 60, [](std::uint32_t p) { return p == kRed; }), 0);
  picture(2);
  // "allow" is the requested surface mode, which the reset put back to no surface, and the size is
  // 0 because the test sample has no body.
  EXPECT_TRUE(log.contains(kInfo, "dropping sample: 2, sz: 0, allow: 0"));
  EXPECT_EQ(lvtest::pixelAt(hwnd, 150, 120), kBlue);
  // A new header brings the pictures back and ends the status screen.
  sendHeader(thread, "V", "64x48");
  // Copying this picture into the surface is what clears the status text; the header alone would
  // leave it standing.
  picture(3, 0);
  EXPECT_TRUE(v.statusText().empty());
  EXPECT_GT(countPixels(hwnd, 0, 0, 200, 150, isGrey), 1000);
}

TEST_F(ThreadViewer, AVideoLossMarkerIsDrawnOverThePictureUntilTheNextPicture) {
  const win::HWND hwnd = window(200, 150);
  Nm_ThreadViewer& v = open(hwnd);
  picture(1, 0);
  marker("VErr:VideoLoss");
  EXPECT_EQ(v.markerText(), u"VIDEO LOSS");
  EXPECT_GT(countPixels(hwnd, 27, 27, 200, 60, [](std::uint32_t p) { return p == kRed; }), 0);
  // The device is still there, so the text is painted without the blue background and the picture
  // stays visible around it.
  EXPECT_TRUE(isGrey(lvtest::pixelAt(hwnd, 150, 120)));
  // Copying the next picture clears the marker, and presenting it covers the text that was painted
  // straight onto the window.
  picture(2);
  EXPECT_TRUE(v.markerText().empty());
  EXPECT_EQ(countPixels(hwnd, 0, 0, 200, 150, [](std::uint32_t p) { return p == kRed; }), 0);
}

TEST_F(ThreadViewer, RunsTheVisionLevelTheRecorderConfirms) {
  Nm_ThreadViewer& v = open(window(64, 48));
  setImageProcess(imageProcess(3, true, true));
  EXPECT_FALSE(v.visionCore()) << "no confirmation yet";
  vision("1");
  ASSERT_TRUE(v.visionCore());
  // The configuration in use is a filtered one: both detectors were sent, and the confirmed level
  // decides which of them are in it.
  const DX_SetImageProcessRec* config = v.imageProcessConfig();
  ASSERT_TRUE(config && config->ImageProcess.size() == 1);
  EXPECT_TRUE(config->ImageProcess[0]->IP_SoftMotion);
  EXPECT_FALSE(config->ImageProcess[0]->IP_ObjDetection) << "level 1 is motion only";
  vision("2");
  EXPECT_TRUE(v.imageProcessConfig()->ImageProcess[0]->IP_ObjDetection);
  vision("0");
  EXPECT_FALSE(v.visionCore());
  // The configuration sent at the start outlives level 0, so a later confirmation starts the
  // vision without sending it again.
  vision("2");
  ASSERT_TRUE(v.visionCore());
  vision("2", 1);
  EXPECT_FALSE(v.visionCore());
}

TEST_F(ThreadViewer, AChangeOfVisionLevelRunsTheUnitOfTheLevelOnTheNextPictures) {
  open(window(64, 48));
  // One region with both detectors, analysed at the picture's own size.
  std::unique_ptr<DX_SetImageProcessRec> ip = imageProcess(1, true, true, 64 * 48);
  ImageProcessRec& region = *ip->ImageProcess[0];
  region.ChgUuid = "u";
  // imageProcess() gives its size to motion detection alone. 64 * 48 is the picture's own pixel
  // count of 3072, so object detection has nothing to scale either.
  region.IP_ObjDetection->BufferSize = 64 * 48;
  region.IP_ObjDetection->Method = 1;
  region.IP_ObjDetection->TrackSteps = 5;
  std::unique_ptr<IP_TripwireRec> door = newIP_TripwireRec();
  door->IVID = "door";
  region.IP_ObjDetection->Tripwire.append(std::move(door));
  setImageProcess(std::move(ip));
  // Object detection says it runs by its tripwire's zero count, sent on its
  // first picture; motion on a still grey picture sends nothing.
  const char* started = "<CVResult IVID='door'/>";
  const FeedbackLog& feedback = *site_.feedback;
  std::int64_t t = 1;
  // Decoded before a level is confirmed, so the first step changes the vision of a stream that is
  // already running.
  picture(t++, 0);
  struct Step {
    const char* level;
    // The total never goes down, because the feedback log is not cleared between steps. It goes 0,
    // 1, 1, 2: returning to level 1 adds nothing, and the second move to level 2 starts object
    // detection afresh.
    int starts;  // object-detection starts seen so far
  } steps[] = {{"1", 0}, {"2", 1}, {"1", 1}, {"2", 2}};
  for (const Step& s : steps) {
    vision(s.level);
    picture(t++);
    // The zero count is due on the first picture of a new unit; a second picture shows that it is
    // not sent again while the level stays.
    picture(t++);
    EXPECT_EQ(feedback.count(started), s.starts) << "level " << s.level << " after " << feedback.sent.size();
  }
}

TEST_F(ThreadViewer, WithoutRenderingDecodesOnlyAsManyPixelsAsTheVisionNeeds) {
  struct Case {
    const char* size;
    const char* logged;
    const char* asked;
  } cases[] = {{"704x480", "[nmv] 167, 114", "size V 167 114"},
               // A header without a picture size must not divide by it.
               {"0x480", "[nmv] 0, 0", "size V 0 0"}};
  for (const Case& c : cases) {
    // Clears the recorded decoder calls, so a size asked for in one case cannot satisfy the next.
    resetCodec();
    test::LogCapture log;
    // Without rendering no window is needed, so the handle is 0.
    Nm_ThreadViewer& v = open(0, c.size, ":no_render:");
    setImageProcess(imageProcess(1, true, false, 19200));
    vision("1");
    picture(1, 0);
    EXPECT_TRUE(v.noRender());
    EXPECT_FALSE(v.device());
    EXPECT_TRUE(log.contains(kInfo, c.logged)) << c.size;
    const std::vector<std::string> lines = codecLines();
    // Looks for the size anywhere among the recorded lines, since the decoder may also be asked
    // for others on the way.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.asked), lines.end()) << c.size;
  }
}

TEST_F(ThreadViewer, RepublishingOptionsEndInTheAssertionOfTheServiceTheyNeed) {
  // With both servers named the RTSP one wins, whatever their order in the string. ":jpeg:" asks
  // for the live-streaming service even though it names no server.
  struct Case {
    const char* options;
    const char* assertion;
  } cases[] = {{":rtspsvr:", "g_rtspsvc"},
               {":htlssvr::rtspsvr:", "g_rtspsvc"},
               {":htlssvr:", "g_httplivestrmsvc"},
               {":jpeg:", "g_httplivestrmsvc"},
               {":no_render::htlssvr:", "g_httplivestrmsvc"}};
  for (const Case& c : cases) {
    test::LogCapture log;
    const bool noRender = std::string(c.options).find(":no_render:") != std::string::npos;
    open(noRender ? 0 : window(64, 48), "64x48", c.options);
    picture(1, 0);
    EXPECT_TRUE(log.contains(kError, c.assertion)) << c.options;
    // Just the path without rendering logs this line; with a window the request comes from making
    // the work surface instead.
    EXPECT_EQ(log.count(kInfo, "V [3gp]checkDeviceSize"), noRender ? 1 : 0) << c.options;
    // Asked once per new surface or size; the viewer goes on decoding.
    picture(2);
    // The surface and the size are unchanged at the second picture, so the count stays at one, and
    // the decoder's last sample time of 2 shows that the failed assertion did not stop it.
    EXPECT_EQ(log.count(kError, c.assertion), 1) << c.options;
    EXPECT_EQ(timesOf("V").back(), 2) << c.options;
  }
}

TEST_F(ThreadViewer, TheTimeOverlayNeedsAWindowWiderThan160) {
  const auto overlayPixels = [](win::HWND hwnd) {
    // The rectangle is wider than both windows and is cut to each; the colour compared is the
    // overlay's own, which the grey picture cannot contain.
    return countPixels(hwnd, 0, 0, 170, 30, [](std::uint32_t p) { return p == 0xDE009C; });
  };
  const win::HWND narrow = window(160, 120);
  open(narrow, "64x48", ":textoverlay01:");
  picture(1, 0);
  EXPECT_EQ(overlayPixels(narrow), 0);
  // One pixel more than the narrow window, which pins the limit: 160 is still too narrow and 161
  // is enough. Opening replaces the first viewer, so the picture starts a new stream.
  const win::HWND wide = window(161, 120);
  open(wide, "64x48", ":textoverlay01:");
  picture(2, 0);
  EXPECT_GT(overlayPixels(wide), 0);
}

TEST_F(ThreadViewer, TheApartmentVerbsReachTheViewerTheyName) {
  Nm_ThreadViewer& v = open(window(64, 48));
  sendMessage(thread, "V", "GMsg.ChannelName", "Gate 1");
  sendMessage(thread, "V", "GMsg.ChannelDescription", "North");
  EXPECT_EQ(v.channelName(), u"Gate 1");
  EXPECT_EQ(v.channelDescription(), u"North");
  // A verb with nothing after the dot names no value, and the names set before must survive it.
  sendMessage(thread, "V", "GMsg.", "nothing");
  EXPECT_EQ(v.channelName(), u"Gate 1");
  sendMessage(thread, "V", "SetOptions2", ":textoverlay02:");
  EXPECT_EQ(v.overlayMode(), Nm_ThreadViewer::kTextOverlay2);
  // SetOptions replaces the whole set, so the overlay chosen before goes; when both overlays are
  // given, the first kind wins.
  sendMessage(thread, "V", "SetOptions", ":textoverlay01::textoverlay02::panoview2:");
  EXPECT_EQ(v.overlayMode(), Nm_ThreadViewer::kTextOverlay1);
  EXPECT_EQ(v.panoramaPreset(), 2);
}

TEST_F(ThreadViewer, RecordsForViewersThatDoNotExistAreDroppedWithTheirWarnings) {
  test::LogCapture log;
  sendSample(thread, "X", 1);
  sendHeader(thread, "X");
  sendMessage(thread, "X", "Close");
  std::unique_ptr<MQ_MRQInfoRec> mrq = newMQ_MRQInfoRec();
  mrq->Id = "X";
  thread.MRQInfo(std::move(mrq));
  EXPECT_TRUE(log.contains(kWarn, "ms not found: X"));
  EXPECT_TRUE(log.contains(kWarn, "mseg not found: X"));
  EXPECT_TRUE(log.contains(kWarn, "mrq not found: X"));
  // One warning each for the sample, the header and the request information; a fourth would have
  // to come from Close.
  EXPECT_EQ(log.count(kWarn, "X"), 3) << "Close is dropped silently";
}

// The pictures a worker keeps for its viewers are paid for by those
// viewers' pages: the decode buffer its viewers share holds a picture of
// the largest size any of them ever decoded, and stays after that viewer's
// pictures shrink and after the viewer goes, while its charge follows the
// pictures it decodes now and goes with it. Each Tavrel has a worker for
// each processor, so a page that reopens one player of 3840 x 2160 on each
// left 16 MiB a worker the server kept and nobody paid for.
TEST_F(ThreadViewer, AWorkerKeepsNoMoreOfItsViewersPicturesThanTheyArePaidFor) {
  const std::shared_ptr<com::Account> page = com::Account::forClient("client 1 (page)");
  auto charge = std::make_shared<com::SharedCharge>(page);
  // Put under the viewer's name before open() creates the viewer, so that its pictures are charged
  // to the page from the first one.
  site_.pictures->put("V", charge);
  open(window(64, 48), "1920x1080");
  picture(1, 0);
  ASSERT_GT(charge->cost().bytes, 0) << "the large pictures were not charged";
  // The charge has to cover at least the whole shared buffer, which is held for this viewer alone
  // here.
  ASSERT_GE(charge->cost().bytes, static_cast<std::int64_t>(thread.decodeBufferSize()));

  sendHeader(thread, "V", "64x48");
  // The buffer is reserved anew when the smaller stream's decoder announces its output, so the
  // sizes are compared after a picture and not after the header.
  picture(2, 0);
  EXPECT_LE(static_cast<std::int64_t>(thread.decodeBufferSize()), charge->cost().bytes)
      << "the stream's pictures shrank, and the worker kept the large buffer its page no longer pays for";

  sendMessage(thread, "V", "Close");
  // The test holds a reference of its own, which would keep the charge alive after the viewer has
  // gone.
  charge.reset();
  EXPECT_EQ(page->held().bytes, 0);
  EXPECT_EQ(thread.decodeBufferSize(), 0u) << "the viewer went, and the worker kept its pictures' buffer";
}

TEST_F(ThreadViewer, ASecondInitReplacesTheViewerAndCloseDeletesIt) {
  open(window(64, 48));
  picture(1, 0);
  Nm_ThreadViewer* first = thread.findViewer("V");
  initViewer(thread, "V");
  // The old pointer is compared and never dereferenced, because the viewer it pointed to has been
  // deleted.
  EXPECT_NE(thread.findViewer("V"), first);
  EXPECT_TRUE(waitLine("gone V", 0));
  sendMessage(thread, "V", "Close");
  EXPECT_FALSE(thread.findViewer("V"));
}

}  // namespace
}  // namespace ks
