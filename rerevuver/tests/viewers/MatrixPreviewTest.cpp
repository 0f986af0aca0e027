// A matrix viewer 2 playing a local preview: the "VideoPreview" stream's
// key sample subscribes to the preview source its path names, whose
// pictures the viewer shows on its own thread; a video-loss marker ends
// the subscription and shows the status screen.
#include <gtest/gtest.h>

#include "mediaplayer/interfaces/DecoderFactories.h"
#include "platform/gfx/display/Display.h"
#include "platform/gfx/window/Window.h"
#include "qcfloader/resources/ResManager.h"
#include "rerevuver/device/Nm_Device.h"
#include "rerevuver/tests/ViewerTestSupport.h"
#include "rerevuver/tests/apartments/ApartmentTestSupport.h"
#include "rerevuver/viewers/Nm_MatrixPreview.h"
#include "rerevuver/viewers/Nm_MatrixViewer2.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using lvtest::kBlue;

constexpr int kPreviewW = 64;
constexpr int kPreviewH = 48;

// A preview source of the name "aptest": it keeps its listeners and shows
// them a flat grey YUY2 picture when the test asks.
// As a source that draws on the screen itself would, the "moving" one
// follows its listeners' windows through a move sink.
class GreyPreview : public VideoPreviewProvider, public VideoPreviewMoveSink {
 public:
  GreyPreview() { last = this; }
  ~GreyPreview() override {
    if (last == this) last = nullptr;
  }
  void attach(VideoPreviewManager*) override {}
  void listenerAdded(VideoPreviewListener* listener) override {
    listener->previewFormat(kPreviewW, kPreviewH);
    if (path.find("/moving/") != std::string::npos) listener->setMoveSink(this);
  }
  void windowMoved(VideoPreviewListener& listener) override {
    win::RECT r{};
    win::GetWindowRect(listener.previewWindow(), &r);
    moves.push_back(r);
  }
  std::vector<win::RECT> moves;
  std::int32_t inUse() override { return 0; }
  void listenersChanged() override {}
  std::size_t listeners() {
    KsMutexGuard guard(mutex());
    return listeners_.size();
  }
  void showPicture() {
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(kPreviewW) * 2 * kPreviewH, 128);
    std::set<VideoPreviewListener*> to;
    {
      KsMutexGuard guard(mutex());
      to = listeners_;
    }
    for (VideoPreviewListener* l : to) l->previewPicture(picture.data(), kPreviewW * 2);
  }
  static inline GreyPreview* last = nullptr;
};

std::unique_ptr<MediaSampleRec> keySample(const std::string& path) {
  std::unique_ptr<MediaSampleRec> rec = newMediaSampleRec();
  rec->F = 0;
  rec->body.assign(path);
  return rec;
}

void registerGreyPreview() {
  static const bool registered = [] {
    VideoPreviewProviderFactoryManager::instance().registerFactory(
        "aptest", std::make_unique<DefaultObjectFactoryT<VideoPreviewProvider, GreyPreview>>());
    return true;
  }();
  (void)registered;
}

// A top-level matrix viewer 2 "P1" of kPreviewW x kPreviewH on the worker "Ap1".
std::unique_ptr<Nm_MatrixViewer2> openViewer(aptest::FakeSite& site) {
  auto viewer = std::make_unique<Nm_MatrixViewer2>();
  viewer->setIdentity(&site, "P1", "");
  std::unique_ptr<NMWindowRec> window = newNMWindowRec();
  window->Width = kPreviewW;
  window->Height = kPreviewH;
  window->Apartment = "Ap1";
  viewer->Window(std::move(window));
  return viewer;
}

void startPreview(Nm_MatrixViewer2& viewer, const std::string& path) {
  std::unique_ptr<MediaSegmentRec> header = newMediaSegmentRec();
  header->Codec = "VideoPreview";
  viewer.MediaSegment(std::move(header));
  viewer.MediaSample(keySample(path));
}

TEST(MatrixPreview, ShowsThePicturesOfThePreviewSourceUntilAVideoLoss) {
  registerGreyPreview();
  std::unique_ptr<ResTextRec> text = newResTextRec();
  text->Rid = "Player.VErr:VideoLoss";
  text->En = "VIDEO LOSS";
  resManager().addResText(std::move(text));

  test::TestApartment apartment;
  Nm_DeviceGroup group;
  aptest::FakeSite site;
  site.group = &group;
  {
    std::unique_ptr<Nm_MatrixViewer2> owned = openViewer(site);
    Nm_MatrixViewer2& viewer = *owned;
    ASSERT_TRUE(viewer.hwnd());
    startPreview(viewer, "/preview/cap/aptest/0");
    ASSERT_TRUE(GreyPreview::last);
    EXPECT_EQ(GreyPreview::last->listeners(), 1u);
    GreyPreview::last->showPicture();
    const std::uint32_t p = lvtest::pixelAt(viewer.hwnd(), kPreviewW / 2, kPreviewH / 2);
    EXPECT_TRUE((p & 0xFF) > 100 && (p & 0xFF) < 160 && p == (p & 0xFF) * 0x010101) << std::hex << p;

    viewer.MediaSample(lvtest::markerSample("VErr:VideoLoss"));
    EXPECT_EQ(GreyPreview::last ? GreyPreview::last->listeners() : 0u, 0u);
    EXPECT_EQ(lvtest::pixelAt(viewer.hwnd(), kPreviewW - 8, kPreviewH - 8), kBlue);
    viewer.unlink();
  }
  site.registry.clear();
}

// A source that draws on the screen itself hears of a new size at once and
// of a move at the next check, and the worker does not paint over it.
TEST(MatrixPreview, ASourceWithAMoveSinkFollowsTheWindow) {
  registerGreyPreview();
  test::TestApartment apartment;
  Nm_DeviceGroup group;
  aptest::FakeSite site;
  site.group = &group;
  {
    std::unique_ptr<Nm_MatrixViewer2> viewer = openViewer(site);
    const win::HWND hwnd = viewer->hwnd();
    ASSERT_TRUE(hwnd);
    startPreview(*viewer, "/preview/cap/aptest/moving/0");
    GreyPreview* source = GreyPreview::last;
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->moves.empty());

    win::SetWindowPos(hwnd, 0, 0, 0, kPreviewW + 16, kPreviewH + 8, win::SWP_NOMOVE | win::SWP_NOZORDER);
    test::pumpFor(50);
    ASSERT_EQ(source->moves.size(), 1u);
    win::RECT r{};
    win::GetWindowRect(hwnd, &r);
    EXPECT_EQ(source->moves[0].right - source->moves[0].left, r.right - r.left);

    win::SetWindowPos(hwnd, 0, 40, 30, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
    EXPECT_TRUE(test::pumpUntil([&] { return source->moves.size() == 2; }, 5000));
    win::GetWindowRect(hwnd, &r);
    EXPECT_EQ(source->moves.back().left, r.left);
    EXPECT_EQ(source->moves.back().top, r.top);
    // Nothing more while the window stays.
    test::pumpFor(1200);
    EXPECT_EQ(source->moves.size(), 2u);

    // Its picture stays when the window is painted again.
    source->showPicture();
    win::InvalidateRect(hwnd, nullptr, 0);
    test::pumpFor(300);
    const std::uint32_t p = lvtest::pixelAt(hwnd, kPreviewW / 2, kPreviewH / 2);
    EXPECT_TRUE((p & 0xFF) > 100 && (p & 0xFF) < 160 && p == (p & 0xFF) * 0x010101) << std::hex << p;

    // Leaving the source forgets its sink.
    viewer->MediaSample(lvtest::markerSample("VErr:VideoLoss"));
    win::SetWindowPos(hwnd, 0, 0, 0, kPreviewW, kPreviewH, win::SWP_NOMOVE | win::SWP_NOZORDER);
    test::pumpFor(50);
    if (GreyPreview::last == source) {
      EXPECT_EQ(source->moves.size(), 2u);
    }
    viewer->unlink();
  }
  site.registry.clear();
}

}  // namespace
}  // namespace ks
