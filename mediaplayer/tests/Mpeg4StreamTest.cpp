/*
 * Tests the MPEG-4 stream decoder made by createMediaStreamDecoder with a recorded fixture of 20
 * pictures. Mpeg4Run ties a decoder to a collector, and the tests feed it samples and check the
 * pictures, segments and events that arrive. They cover agreement with the libavcodec decoder,
 * samples that are not pictures, input before the layer header, and the registry value for
 * deinterlacing, whose effect is read from the log.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "mediaplayer/create/DecoderCreation.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "platform/registry/Registry.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using test::Fixture;
using test::StreamCollector;

// The decoder is given pointers to out, so out is declared first and destroyed last, and a run
// must stay where it was built.
struct Mpeg4Run {
  StreamCollector out;
  std::unique_ptr<MediaStreamDecoder> decoder;
  explicit Mpeg4Run(const MediaSegmentRec& h) : decoder(createMediaStreamDecoder(test::config(&h), &out, &out)) {}
  // Feeds clones, so the fixture keeps its samples and can be fed again.
  void feed(const Fixture& f) {
    for (const auto& s : f.samples) decoder->inputSample(s->clone());
  }
};

// xvidcore and libavcodec (whose decode equals ffmpeg's, see FFmpegStreamTest)
// differ at most by rounding.
TEST(Mpeg4Stream, PicturesMatchFfmpegsDecodeAbove45dB) {
  Fixture f("mpeg4.zur");
  Mpeg4Run xvid(*f.header);
  xvid.feed(f);
  // The codec name selects the other decoder, so it changes only after the first run has been
  // created and fed.
  f.header->Codec = "FF_MPEG4";
  Mpeg4Run lav(*f.header);
  lav.feed(f);
  const auto a = xvid.out.pictures(), b = lav.out.pictures();
  ASSERT_EQ(20u, a.size());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // 320x240 in YV12 takes 76800 luma bytes plus two chroma planes of 19200, which makes 115200.
    ASSERT_EQ(115200u, a[i]->body.size());
    EXPECT_GE(test::psnr(test::bodyBytesOf(*a[i]), test::bodyBytesOf(*b[i]), 115200), 45.0) << i;
    EXPECT_EQ(f.samples[i]->T, a[i]->T);
    EXPECT_EQ("cam1", a[i]->Id) << "the header's Id";
  }
  ASSERT_EQ(1u, xvid.out.segments.size());
  EXPECT_EQ("YV12/P3", xvid.out.segments[0]->RawVideo->Format);
  EXPECT_EQ(320, xvid.out.segments[0]->RawVideo->Width);
}

TEST(Mpeg4Stream, ControlAndAudioSamplesPassEvenBeforeTheFirstPicture) {
  Fixture f("mpeg4.zur");
  Mpeg4Run run(*f.header);
  run.decoder->inputSample(test::controlSample(2));
  run.decoder->inputSample(test::sample(50, 3, "pcm"));
  EXPECT_EQ((std::vector<std::string>{"sample", "sample"}), run.out.events);
  // The same stream twice: its layer header comes again with the same size.
  run.feed(f);
  // Two passes of 20 pictures give 40, but still one segment, as the size did not change.
  run.feed(f);
  EXPECT_EQ(1u, run.out.segments.size());
  EXPECT_EQ(40u, run.out.pictures().size());
}

TEST(Mpeg4Stream, GarbageBeforeTheLayerHeaderWritesNothingAndDecodingStartsAtIt) {
  Fixture f("mpeg4.zur");
  Mpeg4Run run(*f.header);
  // Bytes of 1 without any zero can form no start code, which needs 00 00 01.
  run.decoder->inputSample(test::sample(1, 0, std::string(5000, '\x01')));
  run.decoder->inputSample(f.sample(3));  // a picture without its layer header
  EXPECT_TRUE(run.out.pictures().empty());
  run.feed(f);
  EXPECT_EQ(20u, run.out.pictures().size());
}

class Mpeg4Deinterlace : public test::TempDirTest {};

TEST_F(Mpeg4Deinterlace, TheRegistryValueTurnsTheFilterOff) {
  useRegistry();
  struct Case {
    int interlaced;
    int disable;  // -1: value absent
    const char* flag;
    // Whether the log shows the filter's buffer being sized, expected only for interlaced video
    // with the filter left on.
    bool sized;
  };
  // In this order: the value, once written, stays for the cases after it.
  for (const Case& c : {Case{0, -1, "[dint] initDeinterlaceBuf 1", false}, Case{1, -1, "[dint] initDeinterlaceBuf 1", true},
                        Case{1, 1, "[dint] initDeinterlaceBuf 0", false}}) {
    // With -1 nothing is written, so the first two cases run with the value absent.
    if (c.disable >= 0) {
      win::HKEY key = nullptr;
      ASSERT_EQ(win::ERROR_SUCCESS, win::RegCreateKeyEx(win::hkeyCurrentUser(), "Software\\Vantorel\\ZUR\\LocalConsole",
                                                        win::KEY_ALL_ACCESS, &key));
      win::RegSetDword(key, "DisableDeinterlace", static_cast<win::DWORD>(c.disable));
      win::RegCloseKey(key);
    }
    // A new capture for each case keeps messages of earlier cases from matching.
    test::LogCapture log;
    Fixture f("mpeg4.zur");
    f.header->Interlaced = c.interlaced;
    Mpeg4Run run(*f.header);
    run.decoder->inputSample(f.sample(0));
    EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, c.flag)) << c.flag;
    EXPECT_EQ(c.sized, log.contains(log4cplus::INFO_LOG_LEVEL, "320x240 = 76800"));
  }
}

}  // namespace
}  // namespace ks
