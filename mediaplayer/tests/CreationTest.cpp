/*
 * Checks which decoder the creation functions make for a codec name and what the fallback decoders
 * let through. A header is wrapped in a configuration, the decoder is made on a collector and fed
 * a few samples, and the recorded segments, samples and events are compared. Where no real decoder
 * serves the codec, creation still returns an object, so callers need no null check for these
 * names.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "mediaplayer/create/DecoderCreation.h"
#include "mediaplayer/create/FallbackStreams.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegDecodingStream.h"
#include "mediaplayer/jpeg/Mx3_JpegDecodingStream.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "mediaplayer/xvid/Mx3_MPEG4DecodingStream.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::StreamCollector;

// One codec name and what must come of it. forwardsEverything tells a stream that passes each of
// the three samples from one that passes the control sample alone.
struct StreamCase {
  const char* codec;  // null: no header at all
  const std::type_info& type;
  const char* announced;  // Codec of the announced header; null: nothing announced
  bool forwardsEverything;
};

// Each case is fed a control sample, a key frame and an audio sample.
TEST(DecoderCreation, StreamDecodersAndFallbacksByCodecName) {
  const StreamCase cases[] = {
      {"JPEG", typeid(Mx3_JpegDecodingStream), nullptr, false},
      {"MPEG4", typeid(Mx3_MPEG4DecodingStream), nullptr, false},
      {"FF_H264", typeid(Mx3_FFmpegDecodingStream), nullptr, false},
      {"FF_XYZ", typeid(Mx3_FFmpegDecodingStream), "NS:CodecError", false},
      {"NS:Requesting", typeid(Mx3_NoSignalStream), "NS:Requesting", false},
      {nullptr, typeid(Mx3_NoSignalStream), nullptr, false},
      {"VideoPreview", typeid(Mx3_PassthroughStream), "VideoPreview", true},
      {"videopreview", typeid(Mx3_CodecErrorStream), "NS:CodecError", false},
      {"", typeid(Mx3_CodecErrorStream), "NS:CodecError", false},
      {"NS", typeid(Mx3_CodecErrorStream), "NS:CodecError", false},
      {"H265", typeid(Mx3_CodecErrorStream), "NS:CodecError", false},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.codec ? c.codec : "(no header)");
    StreamCollector out;
    auto h = c.codec ? test::header(c.codec) : nullptr;
    // A value the decoders have no reason to touch: finding it in the announced header shows that
    // only Codec was replaced.
    if (h) h->Interlaced = 1;
    auto d = createMediaStreamDecoder(test::config(h.get()), &out, &out);
    ASSERT_TRUE(d);
    const auto& made = *d;
    EXPECT_EQ(c.type, typeid(made));
    if (c.announced) {
      ASSERT_EQ(1u, out.segments.size());
      EXPECT_EQ(c.announced, out.segments[0]->Codec);
      EXPECT_EQ(1, out.segments[0]->Interlaced) << "everything else goes on as received";
    } else if (c.type != typeid(Mx3_FFmpegDecodingStream) || !c.codec) {
      // FF_H264 does not reach this check; the other rows that announce nothing must have stayed
      // silent.
      EXPECT_TRUE(out.segments.empty());
    }
    // The bodies below are plain words and not coded pictures, so only the fallback streams are
    // fed.
    if (c.type == typeid(Mx3_FFmpegDecodingStream) || c.type == typeid(Mx3_MPEG4DecodingStream) ||
        c.type == typeid(Mx3_JpegDecodingStream))
      continue;
    d->inputSample(test::controlSample(5));
    d->inputSample(test::sample(0, 1, "frame"));
    d->inputSample(test::sample(50, 2, "audio"));
    ASSERT_EQ(c.forwardsEverything ? 3u : 1u, out.samples.size());
    // The control sample went in first and passes in both modes, so it is the first one out.
    EXPECT_EQ(200, out.samples[0]->F);
    // The temporary vector only supplies its size, the number of segments. Any "end", "picture" or
    // "discard" would make events longer than the sum: VideoPreview gives 1 + 3 = 4.
    EXPECT_EQ(std::vector<std::string>(out.segments.size(), "segment").size() + out.samples.size(), out.events.size())
        << "no picture is reported and no run ends";
  }
}

TEST(DecoderCreation, RunModeEndsARunAfterTheAnnouncementAndEachForwardedControlSample) {
  StreamCollector out;
  auto h = test::header("NS:Requesting");
  // The second argument is the buffer type, and 1 selects the run mode.
  auto d = createMediaStreamDecoder(test::config(h.get(), 1), &out, &out);
  d->inputSample(test::sample(1));
  d->inputSample(test::controlSample(3));
  // The picture sample leaves no trace, as this stream drops it; the first "end" belongs to the
  // announcement, the second to the control sample.
  EXPECT_EQ((std::vector<std::string>{"segment", "end", "sample", "end"}), out.events);

  StreamCollector pass;
  auto p = test::header("VideoPreview");
  auto pd = createMediaStreamDecoder(test::config(p.get(), 1), &pass, &pass);
  pd->inputSample(test::sample(0));
  pd->inputSample(test::controlSample(3));
  // The picture passes here but ends no run; only the control sample does.
  EXPECT_EQ((std::vector<std::string>{"segment", "end", "sample", "sample", "end"}), pass.events);
}

TEST(DecoderCreation, AFrameCodecNothingServesGetsADecoderThatDoesNothing) {
  test::LogCapture log;
  test::FrameCollector site;
  auto h = test::header("FF_H261");
  auto d = createMatrixDecoder(test::config(h.get()), &site);
  const auto& made = *d;
  EXPECT_EQ(typeid(DummyMatrixDecoder), typeid(made));
  EXPECT_TRUE(log.contains(log4cplus::WARN_LOG_LEVEL, "Unable to create MatrixDecoder: FF_H261"));
  EXPECT_EQ(0, d->decodeSample(*test::sample(0, 0, "x"), 0));
  EXPECT_EQ(0, d->decodeSample(*test::controlSample(3), 0));
  // Two samples were decoded, yet the flags were read just once.
  EXPECT_EQ(1, site.flagReads);
  EXPECT_TRUE(site.segments.empty());
  EXPECT_TRUE(site.markers.empty());

  // A configuration without a header takes the same way out, with no codec name in the warning.
  auto none = createMatrixDecoder(test::config(nullptr), &site);
  EXPECT_TRUE(log.contains(log4cplus::WARN_LOG_LEVEL, "Unable to create MatrixDecoder: "));
}

}  // namespace
}  // namespace ks
