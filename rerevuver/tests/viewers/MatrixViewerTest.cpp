// The Direct3D matrix viewer fed a channel of the demo recorder: decoded
// pictures presented into its window (read back by their digits), the
// surface chains falling back when a planar or grey format is refused, the
// audio renderer replaced or removed by each header, and an external
// driver's stream of which it takes one stream index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "domainschema/MediaRecords.gen.h"
#include "domainschema/VideoDriver.gen.h"
#include "platform/audio/AudioTesting.h"
#include "platform/gfx/d3d/D3D9Faults.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/drivers/Nm_ExtStream.h"
#include "rerevuver/service/RerEvuverEndpoints.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/ViewerTestSupport.h"
#include "rerevuver/viewers/Nm_MatrixViewer.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using lvtest::ClipFeed;

constexpr int kW = 176;
constexpr int kH = 144;

class MatrixViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    win::audiotest::useNullDevice(true);
    viewer.setIdentity(nullptr, "M01", "");
    std::unique_ptr<NMWindowRec> rec = newNMWindowRec();
    rec->Width = kW;
    rec->Height = kH;
    viewer.onWindow(std::move(rec));
  }
  void TearDown() override {
    win::d3d9faults::clear();
    win::audiotest::clear();
  }

  // Feeds pictures from `from` on; the digits the window shows after them.
  std::optional<peer::PictureDigits> show(const ClipFeed& feed, int from, int count) {
    for (int i = from; i < from + count; ++i) viewer.onMediaSample(feed.picture(i));
    return lvtest::digitsIn(viewer.hwnd(), 0, 0, kW, kH);
  }

  test::TestApartment apartment;
  Nm_MatrixViewer viewer;
};

TEST_F(MatrixViewer, PresentsDecodedPicturesWithOrWithoutPlanarSurfaces) {
  // Planar surfaces first, then with YV12 refused (NV12 instead), then with
  // both refused (conversion into the back buffer).
  for (int refused = 0; refused < 3; ++refused) {
    if (refused >= 1) win::d3d9faults::rejectSurfaceFormat(win::D3DFMT_YV12, true);
    if (refused >= 2) win::d3d9faults::rejectSurfaceFormat(win::D3DFMT_NV12, true);
    ClipFeed h264(3, "h264", kW, kH);
    viewer.onMediaSegment(h264.header());
    const std::optional<peer::PictureDigits> first = show(h264, 0, 2);
    ASSERT_TRUE(first) << "refused " << refused;
    EXPECT_EQ(first->channel, 3);
    const std::optional<peer::PictureDigits> later = show(h264, 2, 3);
    ASSERT_TRUE(later);
    EXPECT_GT(later->frame, first->frame) << "refused " << refused;
  }
}

TEST_F(MatrixViewer, EachHeaderReplacesOrRemovesTheAudioRenderer) {
  ClipFeed withAudio(2, "jpeg", kW, kH, "g711u");
  viewer.onMediaSegment(withAudio.header());
  const AudioRndr* first = viewer.audio();
  ASSERT_TRUE(first);
  viewer.onMediaSample(withAudio.audioBlock(0));
  ClipFeed silent(2, "jpeg", kW, kH);
  viewer.onMediaSegment(silent.header());
  EXPECT_FALSE(viewer.audio());
  // Audio without a renderer is dropped.
  viewer.onMediaSample(withAudio.audioBlock(1));
  EXPECT_FALSE(viewer.audio());
}

// What a decoder of luma-only pictures does: it writes the luma plane into
// the buffer it was given, and nothing else.
void writeGreyPicture(win::IDirect3DSurface9& surface, int channel, int frame) {
  peer::YuvPicture picture(kW, kH);
  peer::drawClipPicture(picture, channel, frame);
  // The viewer keeps the surface locked for the decoder; take it over.
  surface.UnlockRect();
  win::D3DLOCKED_RECT lr;
  ASSERT_EQ(surface.LockRect(&lr, nullptr, 0), win::D3D_OK);
  for (int y = 0; y < kH; ++y)
    std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + static_cast<std::ptrdiff_t>(y) * lr.Pitch,
                picture.y() + static_cast<std::ptrdiff_t>(y) * kW, kW);
}

std::unique_ptr<MediaSegmentRec> greyOutputHeader() {
  std::unique_ptr<MediaSegmentRec> seg = newMediaSegmentRec();
  seg->RawVideo.reset(newRawVideoRec());
  seg->RawVideo->Format = "Y800/P1";
  seg->RawVideo->Width = kW;
  seg->RawVideo->Height = kH;
  return seg;
}

TEST_F(MatrixViewer, GreyPicturesShowGreyThroughWhicheverSurfaceTakesThem) {
  struct Case {
    std::vector<win::D3DFORMAT> refused;
    win::D3DFORMAT surface;  // D3DFMT_UNKNOWN: none
  };
  const Case cases[] = {
      {{}, win::D3DFMT_Y800},
      {{win::D3DFMT_GREY, win::D3DFMT_Y8, win::D3DFMT_Y800}, win::D3DFMT_YV12},
      {{win::D3DFMT_GREY, win::D3DFMT_Y8, win::D3DFMT_Y800, win::D3DFMT_YV12}, win::D3DFMT_NV12},
      {{win::D3DFMT_GREY, win::D3DFMT_Y8, win::D3DFMT_Y800, win::D3DFMT_YV12, win::D3DFMT_NV12}, win::D3DFMT_UNKNOWN},
  };
  int frame = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "surface format " << std::hex << c.surface);
    win::d3d9faults::clear();
    for (win::D3DFORMAT f : c.refused) win::d3d9faults::rejectSurfaceFormat(f, true);
    viewer.decodedMediaSegment(greyOutputHeader());
    if (c.surface == win::D3DFMT_UNKNOWN) {
      // Nothing takes the picture: black, not the last picture shown.
      EXPECT_FALSE(viewer.decodeSurface());
      for (auto [x, y] : {std::pair{0, 0}, {kW / 2, kH / 2}, {kW - 1, kH - 1}})
        EXPECT_EQ(lvtest::pixelAt(viewer.hwnd(), x, y), 0u) << x << "," << y;
      continue;
    }
    ASSERT_TRUE(viewer.decodeSurface());
    win::D3DSURFACE_DESC desc;
    viewer.decodeSurface()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, c.surface);
    EXPECT_EQ(desc.Pool, win::D3DPOOL_SYSTEMMEM);
    // Two pictures: the surface is used again after the first.
    for (int i = 0; i < 2; ++i, ++frame) {
      writeGreyPicture(*viewer.decodeSurface(), 5, frame);
      viewer.decodedMediaSample();
    }
    const std::optional<peer::PictureDigits> d = lvtest::digitsIn(viewer.hwnd(), 0, 0, kW, kH);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->channel, 5);
    EXPECT_EQ(d->frame, frame - 1);
    // No colour where the picture has none.
    for (int y = 0; y < kH; y += 7)
      for (int x = 0; x < kW; x += 5) {
        const std::uint32_t p = lvtest::pixelAt(viewer.hwnd(), x, y);
        const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        ASSERT_LE(std::max({r, g, b}) - std::min({r, g, b}), 2) << x << "," << y << " " << std::hex << p;
      }
  }
}

TEST(MatrixViewerDriverStream, ShowsOnlyTheHeadersAndSamplesOfItsStreamIndex) {
  win::audiotest::useNullDevice(true);
  const ClipFeed zero(3, "jpeg", kW, kH), one(4, "h264", kW, kH);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    RerEvuverSvc& svc = *lvtest::lastService();
    auto* driver = static_cast<RerEvuverDriver*>(svc.openEndpoint("Driver0"));
    lvtest::send(c, R"(<NMConversation Name="M1" Type="Open" Class="MatrixViewer">
                         <Window Width="176" Height="144"/><DriverStream Channel="cam" StreamIndex="1"/>
                       </NMConversation>)");
    EXPECT_EQ(svc.extStream("cam").subscriberCount(), 1u);
    auto& viewer = static_cast<Nm_MatrixViewer&>(svc.findConv("M1"));
    // Stream 0's header and pictures come after stream 1's: had they
    // passed, a JPEG decoder would show channel 3.
    driver->NVDriverOutput(lvtest::driverOutput({{&one, 1}, {&zero, 0}}, 0, 3));
    std::optional<peer::PictureDigits> d = lvtest::digitsIn(viewer.hwnd(), 0, 0, kW, kH);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->channel, 4);
    const int shown = d->frame;
    driver->NVDriverOutput(lvtest::driverOutput({{&one, 1}, {&zero, 0}}, 3, 2));
    d = lvtest::digitsIn(viewer.hwnd(), 0, 0, kW, kH);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->channel, 4);
    EXPECT_EQ(d->frame, shown + 2);
  });
  win::audiotest::clear();
}

}  // namespace
}  // namespace ks
