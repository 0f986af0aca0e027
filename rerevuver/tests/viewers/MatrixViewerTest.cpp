// The Direct3D matrix viewer fed a channel of the demo recorder: decoded
// pictures presented into its window (read back by their digits), the
// surface chain falling back when a planar format is refused, and the
// audio renderer replaced or removed by each header.
#include <gtest/gtest.h>

#include "domainschema/MediaRecords.gen.h"
#include "platform/audio/AudioTesting.h"
#include "platform/gfx/d3d/D3D9Faults.h"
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

}  // namespace
}  // namespace ks
