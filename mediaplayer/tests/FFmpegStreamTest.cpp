#include <gtest/gtest.h>

#include "mediaplayer/create/DecoderCreation.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "mediaplayer/tests/H264Clip.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::Fixture;
using test::StreamCollector;

struct Decoded {
  StreamCollector out;
  std::unique_ptr<MediaStreamDecoder> decoder;
  Decoded(const MediaSegmentRec& h, std::int32_t bufferType = 0, bool backward = false)
      : decoder(createMediaStreamDecoder(test::config(&h, bufferType, backward), &out, &out)) {}
  void feed(const Fixture& f, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    for (std::size_t i = from; i < std::min(to, f.samples.size()); ++i) decoder->inputSample(f.sample(i));
  }
};

// libavcodec here and ffmpeg's own decode are the same library: every
// picture must be bit for bit what ffmpeg made of the clip.
TEST(FFmpegStream, PicturesEqualFfmpegsDecodeFrameByFrame) {
  struct Case {
    const char* fixture;
    const char* codec;
    int w, h;
  };
  for (const Case& c : {Case{"h264", "FF_H264", 320, 240}, Case{"h263", "FF_H263", 176, 144},
                        Case{"mpeg4", "FF_MPEG4", 320, 240}}) {
    SCOPED_TRACE(c.fixture);
    Fixture f(std::string(c.fixture) + ".zur");
    f.header->Codec = c.codec;
    Decoded d(*f.header);
    d.feed(f);
    const auto want = test::referenceMd5(c.fixture == std::string("mpeg4") ? "mpeg4" : c.fixture);
    const auto got = d.out.pictures();
    ASSERT_EQ(want.size(), got.size());
    ASSERT_EQ(1u, d.out.segments.size());
    const MediaSegmentRec& seg = *d.out.segments[0];
    EXPECT_EQ("RawVideo", seg.Codec);
    EXPECT_EQ("cam1", seg.Id);
    EXPECT_EQ("1", seg.Segment);
    EXPECT_EQ("YV12/P3", seg.RawVideo->Format);
    EXPECT_EQ(c.w, seg.RawVideo->Width);
    EXPECT_EQ(c.h, seg.RawVideo->Height);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(static_cast<std::size_t>(c.w * c.h * 3 / 2), got[i]->body.size());
      EXPECT_EQ(want[i], test::yv12Md5(*got[i], c.w, c.h)) << "picture " << i;
      EXPECT_EQ(f.samples[i]->T, got[i]->T);
      EXPECT_EQ(f.samples[i]->F, got[i]->F);
      EXPECT_EQ("cam1", got[i]->Id);
    }
    EXPECT_EQ(got.size(), static_cast<std::size_t>(std::count(d.out.events.begin(), d.out.events.end(), "picture1")));
  }
}

TEST(FFmpegStream, WaitsForAKeyFramePassingControlAndAudioSamplesOn) {
  Fixture f("h264.zur");
  Decoded d(*f.header);
  d.decoder->inputSample(f.sample(1));  // dependent, before any key frame
  d.decoder->inputSample(test::controlSample(5));
  d.decoder->inputSample(test::sample(50, 7, "audio"));
  EXPECT_EQ((std::vector<std::string>{"sample", "sample"}), d.out.events);
  d.feed(f, 0, 2);
  EXPECT_EQ(2u, d.out.pictures().size());
}

TEST(FFmpegStream, AnnouncesANewSegmentBeforeTheFirstPictureOfANewSize) {
  Fixture f("sizechange.zur");
  Decoded d(*f.header);
  d.feed(f);
  ASSERT_EQ(2u, d.out.segments.size());
  EXPECT_EQ(176, d.out.segments[0]->RawVideo->Width);
  EXPECT_EQ(352, d.out.segments[1]->RawVideo->Width);
  EXPECT_EQ(288, d.out.segments[1]->RawVideo->Height);
  // segment, 5 small pictures, segment, 5 large ones.
  std::vector<std::string> kinds;
  for (const auto& e : d.out.events)
    if (e != "picture1") kinds.push_back(e);
  std::vector<std::string> want{"segment"};
  want.insert(want.end(), 5, "sample");
  want.push_back("segment");
  want.insert(want.end(), 5, "sample");
  EXPECT_EQ(want, kinds);
  EXPECT_EQ(152064u, d.out.samples.back()->body.size()) << "352x288: 101376 Y, 25344 V, 25344 U";
}

TEST(FFmpegStream, UnknownCodecsAnnounceOneCodecErrorAndPassOnlyControlSamples) {
  for (const char* codec : {"FF_XYZ", "FF_"}) {
    test::LogCapture log;
    Fixture f("h264.zur");
    f.header->Codec = codec;
    Decoded d(*f.header, 1);
    d.feed(f, 0, 3);
    d.decoder->inputSample(test::controlSample(3));
    EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "avcodec_find_decoder(): failed or ExtCodecInfo==NULL"));
    ASSERT_EQ(1u, d.out.segments.size());
    EXPECT_EQ("NS:CodecError", d.out.segments[0]->Codec);
    ASSERT_EQ(1u, d.out.samples.size());
    EXPECT_EQ(200, d.out.samples[0]->F);
  }
}

TEST(FFmpegStream, TheVideoHeaderIsDecodedBeforeTheFirstKeyFrameOfEachOpen) {
  // Parameter sets split off the first key frame into the header's VideoHeader.
  Fixture f("h264.zur");
  std::string key(f.samples[0]->body.data(), f.samples[0]->body.size());
  const std::size_t idr = key.find(std::string("\0\0\1\x65", 4));
  const std::size_t sei = key.find(std::string("\0\0\1\x06", 4));
  ASSERT_NE(std::string::npos, idr);
  ASSERT_NE(std::string::npos, sei);
  f.header->VideoHeader.reset(newVideoHeaderRec());
  f.header->VideoHeader->body.assign(key.substr(0, sei));
  f.samples[0]->body.assign(key.substr(idr));
  f.samples[10]->body.assign([&] {
    std::string k(f.samples[10]->body.data(), f.samples[10]->body.size());
    return k.substr(k.find(std::string("\0\0\1\x65", 4)));
  }());
  Decoded d(*f.header);
  d.feed(f);
  const auto want = test::referenceMd5("h264");
  const auto got = d.out.pictures();
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(want[i], test::yv12Md5(*got[i], 320, 240)) << i;
}

TEST(FFmpegStream, DamagedSamplesAreLoggedAndDecodingGoesOnFromTheNextKeyFrame) {
  test::LogCapture log;
  Fixture f("h264.zur");
  Decoded d(*f.header);
  d.feed(f, 0, 3);
  // Garbage, a truncated picture and an empty one in the first group.
  d.decoder->inputSample(test::sample(1, 0, std::string(300, '\xff')));
  auto cut = f.sample(3);
  cut->body.resize(cut->body.size() / 3);
  d.decoder->inputSample(std::move(cut));
  d.decoder->inputSample(test::sample(1, 0, ""));
  auto flipped = f.sample(4);
  for (std::size_t i = 20; i < flipped->body.size(); i += 7) flipped->body.mutableData()[i] ^= 0x5a;
  d.decoder->inputSample(std::move(flipped));
  const std::size_t before = d.out.pictures().size();
  d.feed(f, 10);
  const auto want = test::referenceMd5("h264");
  const auto got = d.out.pictures();
  ASSERT_EQ(before + 10, got.size());
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(want[10 + i], test::yv12Md5(*got[before + i], 320, 240)) << i;
}

// Samples of another codec under the same header (a camera switched codec
// without a new header) are damage like any other.
TEST(FFmpegStream, SamplesOfAnotherCodecMidStreamAreSurvived) {
  Fixture f("h264.zur");
  Fixture other("mpeg4.zur");
  Decoded d(*f.header);
  d.feed(f, 0, 5);
  for (std::size_t i = 0; i < 5; ++i) d.decoder->inputSample(other.sample(i));
  const std::size_t before = d.out.pictures().size();
  d.feed(f, 10);
  const auto want = test::referenceMd5("h264");
  const auto got = d.out.pictures();
  ASSERT_GE(got.size(), before + 10);
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(want[10 + i], test::yv12Md5(*got[got.size() - 10 + i], 320, 240)) << i;
}

TEST(FFmpegStream, AFlushAfterABackwardRunReopensAndAnnouncesAgain) {
  Fixture f("h264.zur");
  Decoded d(*f.header, 1, true);
  d.decoder->inputSample(f.sample(0));
  d.decoder->inputSample(f.sample(10));
  EXPECT_EQ((std::vector<std::string>{"segment", "picture1", "sample", "end", "segment", "picture1", "sample", "end"}),
            d.out.events);
}

TEST(FFmpegStream, InterlacedStreamsFilterOnlyTheLuma) {
  Fixture f("h264.zur");
  Decoded plain(*f.header);
  f.header->Interlaced = 1;
  Decoded filtered(*f.header);
  plain.feed(f, 0, 3);
  filtered.feed(f, 0, 3);
  const std::size_t luma = 320 * 240;
  bool lumaDiffers = false;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& a = plain.out.pictures()[i]->body;
    const auto& b = filtered.out.pictures()[i]->body;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.view().substr(luma), b.view().substr(luma)) << "chroma untouched";
    lumaDiffers |= a.view().substr(0, luma) != b.view().substr(0, luma);
  }
  EXPECT_TRUE(lumaDiffers);
}

TEST(FFmpegStream, OnlyTheFirstPictureOfASampleCarriesItsWatermarkAndChildren) {
  Fixture f("h264.zur");
  Decoded d(*f.header);
  auto key = f.sample(0);
  key->WM.reset(newMR_WatermarkRec());
  key->WM->Hash = "nonsense";
  key->TmpOv.reset(newMediaOverlayRec());
  d.decoder->inputSample(std::move(key));
  d.decoder->inputSample(f.sample(1));
  const auto got = d.out.pictures();
  ASSERT_EQ(2u, got.size());
  ASSERT_TRUE(got[0]->WM);
  EXPECT_EQ("Invalid", got[0]->WM->Result);
  EXPECT_TRUE(got[0]->TmpOv);
  EXPECT_FALSE(got[1]->WM);
}

// A clip with two B-frames between references, as a recorder sends it: in
// decode order, each sample stamped with its picture's display time.
std::vector<test::CodedPicture> bFrameClip() { return test::encodeH264Clip(320, 240, 50, 2, 25); }

std::unique_ptr<MediaSampleRec> clipSample(const test::CodedPicture& c) {
  return test::sample(c.key ? 0 : 1, c.index * 400000, c.bytes);
}

// The codec hands a reordered picture out some samples after its own; it
// still carries its own sample's time, kind and children, and the pictures
// the codec holds at the end come out when the stream ends.
TEST(FFmpegStream, ReorderedPicturesCarryTheirOwnSampleAndTheLastComeOutAtTheEnd) {
  const auto clip = bFrameClip();
  if (clip.empty()) GTEST_SKIP() << "no H.264 encoder";
  ASSERT_EQ(50u, clip.size());
  ASSERT_EQ(3, clip[1].index) << "the second sample is a reference two pictures ahead";
  auto h = test::header("FF_H264");
  Decoded d(*h);
  for (const auto& c : clip) {
    auto s = clipSample(c);
    if (c.index == 1) s->TmpOv.reset(newMediaOverlayRec());
    d.decoder->inputSample(std::move(s));
  }
  // Picture i shows picture i and carries what sample i came with.
  auto check = [](const std::vector<const MediaSampleRec*>& got) {
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(static_cast<std::int64_t>(i), test::clipPictureIndex(test::bodyBytesOf(*got[i]), 320)) << i;
      EXPECT_EQ(static_cast<std::int64_t>(i) * 400000, got[i]->T) << i;
      EXPECT_EQ(i % 25 ? 1 : 0, got[i]->F) << i;
      EXPECT_EQ(i == 1, static_cast<bool>(got[i]->TmpOv)) << i;
    }
  };
  EXPECT_LT(d.out.pictures().size(), 50u) << "the codec holds pictures back for reordering";
  check(d.out.pictures());
  d.decoder->endOfStream();
  EXPECT_EQ(50u, d.out.pictures().size());
  check(d.out.pictures());
  EXPECT_EQ(1u, d.out.segments.size());
  // A stream that goes on after its end starts again at a key frame.
  d.decoder->inputSample(clipSample(clip[1]));
  d.decoder->inputSample(clipSample(clip[0]));
  d.decoder->endOfStream();
  ASSERT_EQ(51u, d.out.pictures().size());
  EXPECT_EQ(0, d.out.pictures().back()->T);
}

// A backward run ends with a flush: the run's pictures that the codec holds
// for reordering come out before the run's end, not never.
TEST(FFmpegStream, ABackwardRunOfReorderedPicturesHandsOutAllOfThemBeforeItsEnd) {
  const auto clip = bFrameClip();
  if (clip.empty()) GTEST_SKIP() << "no H.264 encoder";
  std::size_t gop = 1;
  while (gop < clip.size() && !clip[gop].key) ++gop;
  ASSERT_EQ(25u, gop);
  auto h = test::header("FF_H264");
  Decoded d(*h, 1, true);
  // Backwards: the dependent samples last to first, then their key frame.
  for (std::size_t i = gop; i-- > 1;) d.decoder->inputSample(clipSample(clip[i]));
  d.decoder->inputSample(clipSample(clip[0]));
  ASSERT_FALSE(d.out.events.empty());
  EXPECT_EQ("end", d.out.events.back());
  const auto got = d.out.pictures();
  ASSERT_EQ(gop, got.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(static_cast<std::int64_t>(i) * 400000, got[i]->T) << i;
}

}  // namespace
}  // namespace ks
