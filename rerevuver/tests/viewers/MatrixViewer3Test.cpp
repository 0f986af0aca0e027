// Matrix viewer 3 fed directly with the demo recorder's encoded pictures:
// the placeholder and status line, the RGB DIB it decodes into and paints,
// status markers, audio, and bad input that must leave it showing the
// right status and recovering.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "domainschema/MediaRecords.gen.h"
#include "mediaplayer/audio/AudioRndrImpl.h"
#include "mediaplayer/audio/CompressedAudioRndrImpl.h"
#include "platform/audio/AudioTesting.h"
#include "platform/audio/WavFile.h"
#include "qcfloader/resources/ResManager.h"
#include "rerevuver/tests/ViewerTestSupport.h"
#include "rerevuver/viewers/Nm_MatrixViewer3.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/Raised.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using lvtest::kBlue, lvtest::kRed, lvtest::defineText;

using lvtest::ClipFeed;
using lvtest::pixelAt;

using test::kInfo;
constexpr std::uint32_t kBlack = 0x000000;

std::unique_ptr<NMWindowRec> windowRec(int w, int h, const std::string& options = "") {
  std::unique_ptr<NMWindowRec> rec = newNMWindowRec();
  rec->Width = w;
  rec->Height = h;
  rec->Options = options;
  return rec;
}

class MatrixViewer3 : public ::testing::Test {
 protected:
  void SetUp() override {
    defineText("Player.NS:Requesting", "REQUESTING VIDEO...");
    defineText("Player.VErr:VideoLoss", "VIDEO LOSS");
    win::audiotest::useNullDevice(true);
    viewer.setIdentity(nullptr, "S01", "");
  }
  void TearDown() override { win::audiotest::clear(); }

  // Feeds pictures until one shows; the digits it shows.
  std::optional<peer::PictureDigits> showPictures(const ClipFeed& feed, int from, int count, int x = 0, int y = 0) {
    for (int i = from; i < from + count; ++i) viewer.onMediaSample(feed.picture(i));
    const auto& c = feed.clips().video;
    return lvtest::digitsIn(viewer.hwnd(), x, y, c.width, c.height);
  }

  test::TestApartment apartment;
  Nm_MatrixViewer3 viewer;
};

// Pixels of a colour in a part of the window.
int countColour(win::HWND hwnd, std::uint32_t colour, int x0, int y0, int x1, int y1) {
  win::WindowImage image;
  if (!win::SnapshotWindow(hwnd, &image)) return -1;
  int n = 0;
  for (int y = y0; y < y1 && y < image.height; ++y)
    for (int x = x0; x < x1 && x < image.width; ++x) n += image.pixels[static_cast<std::size_t>(y) * image.width + x] == colour;
  return n;
}

TEST_F(MatrixViewer3, ShowsABluePlaceholderWithTheRequestingLineRightAfterCreation) {
  viewer.onWindow(windowRec(400, 300));
  ASSERT_TRUE(win::IsWindow(viewer.hwnd()));
  EXPECT_EQ(viewer.statusText(), u"REQUESTING VIDEO...");
  ASSERT_TRUE(viewer.dib());
  EXPECT_EQ(viewer.dib()->width(), 320);
  EXPECT_FALSE(viewer.dibReady());
  viewer.paintNow();
  // Blue inside a black border; the rest of the window is not drawn.
  EXPECT_EQ(pixelAt(viewer.hwnd(), 160, 200), kBlue);
  EXPECT_EQ(pixelAt(viewer.hwnd(), 0, 120), kBlack);
  EXPECT_EQ(pixelAt(viewer.hwnd(), 318, 120), kBlack);
  EXPECT_NE(pixelAt(viewer.hwnd(), 360, 260), kBlue);
  // Red text from (27, 27) over a black shadow three pixels lower right.
  EXPECT_GT(countColour(viewer.hwnd(), kRed, 27, 27, 320, 60), 100);
  EXPECT_GT(countColour(viewer.hwnd(), kBlack, 28, 28, 320, 60), 20);
  EXPECT_EQ(countColour(viewer.hwnd(), kRed, 0, 0, 320, 26), 0);
}

TEST_F(MatrixViewer3, DibRowsAreWholeWordsAndAZeroSizeIsRefused) {
  const std::pair<int, int> cases[] = {{704, 2112}, {350, 1052}, {1, 4}, {2, 8}, {3, 12}};
  for (auto [width, stride] : cases) {
    std::unique_ptr<Nm_DibSection> dib = Nm_DibSection::create({width, 2, 24});
    EXPECT_EQ(dib->stride(), stride) << width;
    EXPECT_EQ(dib->config().bitCount, 24);
  }
  EXPECT_EQ(test::raisedText([] { Nm_DibSection::create({0, 10, 24}); }),
            "dibs.width && dibs.height && dibs.bitCount && \"Wtk_DibSection invalid config\"");
}

TEST_F(MatrixViewer3, DecodesH264AndJpegIntoItsDibAndPaintsEveryPicture) {
  for (const char* codec : {"h264", "jpeg"}) {
    ClipFeed feed(7, codec, 176, 144);
    viewer.onWindow(windowRec(176, 144));
    viewer.onMediaSegment(feed.header());
    const std::optional<peer::PictureDigits> first = showPictures(feed, 0, 1);
    ASSERT_TRUE(first) << codec;
    EXPECT_EQ(first->channel, 7);
    EXPECT_TRUE(viewer.dibReady());
    EXPECT_EQ(viewer.outputHeader()->RawVideo->Format, "RGB/C3");
    EXPECT_TRUE(viewer.statusText().empty());
    const std::optional<peer::PictureDigits> later = showPictures(feed, 1, 3);
    ASSERT_TRUE(later) << codec;
    EXPECT_EQ(later->frame, first->frame + 3) << codec;
  }
}

TEST_F(MatrixViewer3, StretchFillsTheClientAreaAndPlainBlitsKeepTheSize) {
  for (bool stretch : {true, false}) {
    Nm_MatrixViewer3 v;
    v.setIdentity(nullptr, "S", "");
    v.onWindow(windowRec(800, 600, stretch ? ":stretch:" : ""));
    std::unique_ptr<MediaSegmentRec> seg = newMediaSegmentRec();
    seg->RawVideo.reset(newRawVideoRec());
    seg->RawVideo->Format = "RGB888/C3";
    seg->RawVideo->Width = 352;
    seg->RawVideo->Height = 240;
    v.decodedMediaSegment(std::move(seg));
    ASSERT_TRUE(v.dibReady());
    std::uint8_t* bits = v.dib()->bits();
    for (std::size_t i = 0; i < v.dib()->byteSize(); i += 3) bits[i] = 0, bits[i + 1] = 200, bits[i + 2] = 0;
    v.decodedMediaSample();
    EXPECT_EQ(pixelAt(v.hwnd(), 351, 239), 0x00C800u);
    EXPECT_EQ(pixelAt(v.hwnd(), 799, 599) == 0x00C800u, stretch);
  }
}

TEST_F(MatrixViewer3, AVideoErrorMarkerStaysUntilTheNextPicture) {
  ClipFeed feed(3, "jpeg", 176, 144);
  viewer.onWindow(windowRec(176, 144));
  viewer.onMediaSegment(feed.header());
  ASSERT_TRUE(showPictures(feed, 0, 1));
  viewer.onMediaSample(lvtest::markerSample("VErr:VideoLoss"));
  EXPECT_EQ(viewer.statusText(), u"VIDEO LOSS");
  EXPECT_GT(countColour(viewer.hwnd(), kRed, 27, 27, 176, 60), 50);
  // Other control samples change nothing.
  viewer.onMediaSample(lvtest::markerSample("Info:Something"));
  EXPECT_EQ(viewer.statusText(), u"VIDEO LOSS");
  // An unknown "VErr:" code shows its rid.
  viewer.onMediaSample(lvtest::markerSample("VErr:Unheard"));
  EXPECT_EQ(viewer.statusText(), u"Player.VErr:Unheard");
  ASSERT_TRUE(showPictures(feed, 1, 1));
  EXPECT_TRUE(viewer.statusText().empty());
}

TEST_F(MatrixViewer3, SamplesWithoutTheirDecoderAreDroppedWithALine) {
  test::LogCapture log;
  viewer.onWindow(windowRec(64, 48));
  ClipFeed feed(1, "jpeg", 64, 48, "g711u");
  viewer.onMediaSample(feed.picture(0));
  viewer.onMediaSample(feed.audioBlock(0));
  EXPECT_TRUE(log.contains(kInfo, "dropping sample: 0, sz: "));
  EXPECT_TRUE(log.contains(kInfo, "dropping audio sample: 0, sz: "));
}

TEST_F(MatrixViewer3, AudioReachesTheOutputAndEachHeaderReplacesTheRenderer) {
  test::TempDir dir("ks-mv3");
  const std::string wav = dir.path("out.wav");
  win::audiotest::setNullDeviceSpeed(50);
  win::audiotest::setWavDump(wav);
  ClipFeed withAudio(1, "jpeg", 64, 48, "g711u");
  viewer.onWindow(windowRec(64, 48));
  viewer.onMediaSegment(withAudio.header());
  ASSERT_TRUE(viewer.audio());
  for (int i = 0; i < 8; ++i) viewer.onMediaSample(withAudio.audioBlock(i));
  // Played through, however long the device takes: the renderer has made
  // its buffers and the device has given every one back.
  const auto waveRenderer = [&]() -> const AudioRndrImpl* {
    if (const auto* compressed = dynamic_cast<const CompressedAudioRndrImpl*>(viewer.audio()))
      return compressed->waveRenderer();
    return dynamic_cast<const AudioRndrImpl*>(viewer.audio());
  };
  ASSERT_TRUE(test::pumpUntil([&] {
    const AudioRndrImpl* r = waveRenderer();
    return r && r->headerCount() > 0 && r->busyHeaders() == 0;
  }, 30000));
  // A header without audio removes the renderer, which closes the device.
  ClipFeed silent(1, "jpeg", 64, 48);
  viewer.onMediaSegment(silent.header());
  EXPECT_FALSE(viewer.audio());
  win::WavData played;
  ASSERT_TRUE(win::readWav(wav, played)) << wav;
  EXPECT_GT(played.data.size(), 1000u);
}

TEST_F(MatrixViewer3, CorruptSamplesAndACodecSwitchLeaveItShowingPictures) {
  ClipFeed h264(4, "h264", 176, 144);
  viewer.onWindow(windowRec(176, 144));
  viewer.onMediaSegment(h264.header());
  ASSERT_TRUE(showPictures(h264, 0, 2));
  // Garbage in a key frame, a truncated picture and an empty one.
  for (const std::string& body : {std::string(5000, '\x5A'), std::string(h264.picture(2)->body.view().substr(0, 40)), std::string()}) {
    std::unique_ptr<MediaSampleRec> bad = h264.picture(0);
    bad->body.assign(body);
    viewer.onMediaSample(std::move(bad));
  }
  // The stream goes on from its next key frame.
  const std::optional<peer::PictureDigits> after = showPictures(h264, h264.pictures(), 3);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->channel, 4);
  // The recorder switches the channel to JPEG of another size.
  ClipFeed jpeg(5, "jpeg", 352, 288);
  viewer.onMediaSegment(jpeg.header());
  const std::optional<peer::PictureDigits> switched = showPictures(jpeg, 0, 1);
  // The window is smaller than the new pictures: the top-left part shows.
  EXPECT_EQ(viewer.dib()->width(), 352);
  EXPECT_FALSE(switched);
  ASSERT_TRUE(lvtest::digitsIn(viewer.hwnd(), 0, 0, 176, 144) || viewer.dibReady());
  // A codec nothing decodes leaves the last picture and the status alone.
  std::unique_ptr<MediaSegmentRec> unknown = jpeg.header();
  unknown->Codec = "NoSuchCodec";
  viewer.onMediaSegment(std::move(unknown));
  viewer.onMediaSample(jpeg.picture(1));
  EXPECT_TRUE(viewer.statusText().empty());
}

}  // namespace
}  // namespace ks
