/*
 * Checks the clips a recorder plays in tests: pictures that carry a channel number and a frame
 * counter, and the encoded video and audio made from a ChannelSpec. The first test reads the
 * digits straight back from the drawn luma plane. The factory tests write each clip to a temporary
 * directory, decode it with ffmpeg and compare the result with the spec, so they need ffmpeg
 * installed. The last test passes specs that must raise.
 */
#include <gtest/gtest.h>

#include "kscore/base/AssertionException.h"
#include "testpeer/clips/Clip.h"
#include "testpeer/clips/ClipPicture.h"
#include "testpeer/tests/PeerTestSupport.h"
#include "testsupport/TempDir.h"

namespace ks::peer {
namespace {

// The last size also runs both numbers through the expected wrap: frame 10042 has to read back as
// 42, since 10042 % 10000 is 42, while channel 7 stays 7.
TEST(ClipPicture, ReadsBackTheChannelAndCounterAtEverySize) {
  const struct {
    int w, h, channel, frame;
  } cases[] = {{704, 576, 4, 0}, {704, 576, 12, 9999}, {176, 144, 1, 1234}, {64, 48, 99, 5678}, {1920, 1080, 7, 10042}};
  for (const auto& c : cases) {
    YuvPicture p(c.w, c.h);
    drawClipPicture(p, c.channel, c.frame);
    auto d = readPictureDigits(p.y(), c.w, c.h, c.w);
    // Fatal, because the checks below dereference the optional.
    ASSERT_TRUE(d) << c.w << "x" << c.h;
    EXPECT_EQ(d->channel, c.channel % 100);
    EXPECT_EQ(d->frame, c.frame % 10000) << "the counter wraps at four digits";
  }
  // A picture without digits reads as none.
  YuvPicture blank(176, 144);
  EXPECT_FALSE(readPictureDigits(blank.y(), 176, 144, 176));
}

class ClipFactory : public ks::test::TempDirTest {};

// Every codec's clip decodes with Debian's ffmpeg, picture for picture, and
// each picture shows its channel and its place in the clip.
TEST_F(ClipFactory, VideoClipsDecodeWithFfmpegAndShowTheirCounters) {
  for (const std::string codec : {"h264", "mpeg4", "jpeg"}) {
    ChannelSpec spec;
    spec.number = 3;
    spec.video = codec;
    spec.width = 176;
    spec.height = 144;
    spec.fps = 10;
    spec.gopFrames = 4;
    spec.bitrateKbps = 400;
    spec.clipSeconds = 1;
    const ChannelClips clips = makeChannelClips(spec);
    const VideoClip& v = clips.video;
    // Ten pictures a second for one second. With a key frame every four pictures, pictures 0, 4
    // and 8 are keys; in JPEG each picture is one, as it decodes without its neighbours.
    ASSERT_EQ(v.frames.size(), 10u) << codec;
    EXPECT_FALSE(clips.audio);
    for (std::size_t i = 0; i < v.frames.size(); ++i)
      EXPECT_EQ(v.frames[i].key, codec == "jpeg" || i % 4 == 0) << codec << " frame " << i;
    EXPECT_EQ(v.header.empty(), codec == "jpeg") << codec;

    put(codec, ptest::concatenate(v));
    std::string log;
    const auto digits = ptest::decodeDigits(path(codec), v.codec, 176, 144, &log);
    ASSERT_EQ(digits.size(), 10u) << codec << ": " << log;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      EXPECT_EQ(digits[i].channel, 3) << codec << " picture " << i;
      // The counter starts at 0 with the clip, so a dropped, doubled or reordered picture shows up
      // as a mismatch at its index.
      EXPECT_EQ(digits[i].frame, static_cast<int>(i)) << codec << " picture " << i;
    }
    // Without the separate header the stream still starts: it is repeated in the key frame.
    put(codec + ".bare", ptest::concatenate(v.frames));
    EXPECT_EQ(ptest::decodeDigits(path(codec + ".bare"), v.codec, 176, 144).size(), 10u) << codec;
  }
}

TEST_F(ClipFactory, AudioClipsDecodeWithFfmpeg) {
  const struct {
    const char* option;
    const char* format;
    int rate;
  } cases[] = {{"g711u", "CA:FF_MULAW", 8000}, {"g711a", "CA:FF_ALAW", 8000}, {"g726", "CA:FF_G726", 8000},
               {"aac", "CA:AAC", 16000},       {"mp2", "CA:MPA", 32000}};
  for (const auto& c : cases) {
    ChannelSpec spec;
    spec.video = "jpeg";
    spec.width = 64;
    spec.height = 48;
    spec.fps = 5;
    spec.audio = c.option;
    spec.clipSeconds = 1;
    const ChannelClips clips = makeChannelClips(spec);
    ASSERT_TRUE(clips.audio) << c.option;
    const AudioClip& a = *clips.audio;
    EXPECT_EQ(a.format, c.format);
    EXPECT_EQ(a.sampleRate, c.rate);
    int samples = 0;
    for (const ClipSample& b : a.blocks) samples += b.duration;
    // Durations are in samples, so one second needs at least the sample rate. The last blocks may
    // run past the end by up to 3456 samples: at 8000 Hz a sum from 8000 to 11456 passes.
    EXPECT_GE(samples, c.rate) << c.option << ": the blocks cover the clip";
    EXPECT_LE(samples, c.rate + 3 * 1152) << c.option;

    put(c.option, ptest::concatenate(a.blocks));
    // At this log level ffmpeg prints errors only, which lets the check for empty output below
    // catch a damaged block even when the exit status is 0.
    const auto r = ptest::runCommand("ffmpeg -nostdin -hide_banner -loglevel error -f " +
                                    ptest::ffmpegInputFormat(a.format) + " -i " + path(c.option) +
                                    " -f s16le -ac 1 " + path(std::string(c.option) + ".pcm"));
    EXPECT_EQ(r.status, 0) << c.option << ": " << r.output;
    EXPECT_EQ(r.output, "") << c.option << ": ffmpeg reports no error";
    const std::string pcm = get(std::string(c.option) + ".pcm");
    // The output is mono with two bytes a sample. A tenth may be missing: at 8000 Hz, 14400 bytes
    // of the nominal 16000 are enough.
    EXPECT_GE(pcm.size(), static_cast<std::size_t>(c.rate) * 2 * 9 / 10) << c.option;
  }
}

// Each spec changes only the fields its case needs and leaves the rest at their defaults. The
// exception's text is just the category, so an odd width and a picture that is too small both
// expect the same words.
TEST(ClipFactoryErrors, RejectsWhatItCannotEncode) {
  const struct {
    const char* what;
    ChannelSpec spec;
  } cases[] = {
      {"video codec", [] { ChannelSpec s; s.video = "vp9"; return s; }()},
      {"picture size", [] { ChannelSpec s; s.width = 175; return s; }()},
      {"picture size", [] { ChannelSpec s; s.width = 32; s.height = 32; return s; }()},
      {"frame rate", [] { ChannelSpec s; s.fps = 0; return s; }()},
      {"audio codec", [] { ChannelSpec s; s.video = "jpeg"; s.width = 64; s.height = 48; s.audio = "opus"; return s; }()},
  };
  for (const auto& c : cases) {
    try {
      makeChannelClips(c.spec);
      // Reached only when nothing was raised; without it an accepted spec would pass unnoticed.
      ADD_FAILURE() << c.what << " accepted";
    } catch (const AssertionException& e) {
      EXPECT_EQ(std::string(e.info().text), c.what);
    }
  }
}

}  // namespace
}  // namespace ks::peer
