#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "mediaplayer/create/DecoderCreation.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "mediaplayer/tests/H264Clip.h"
#include "platform/base/FreeMemory.h"
#include "platform/imaging/ColorConvert.h"
#include "platform/com/Costs.h"
#include "platform/com/SharedCharge.h"
#include "platform/jpeg/Ijl.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::Bytes;
using test::FrameCollector;
using test::Fixture;

struct FrameRun {
  FrameCollector site;
  std::unique_ptr<MatrixDecoder> decoder;
  std::int32_t pictures = 0;

  FrameRun(const MediaSegmentRec& h, std::int32_t flags, std::shared_ptr<com::SharedCharge> charge = nullptr) {
    site.flags = flags;
    site.charge = std::move(charge);
    decoder = createMatrixDecoder(test::config(&h), &site);
    site.decoder = decoder.get();
  }
  void feed(const Fixture& f, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    for (std::size_t i = from; i < std::min(to, f.samples.size()); ++i) pictures += decoder->decodeSample(*f.samples[i], 0);
  }
};

// The most memory the process has held since it was last reset to what it
// holds now (the kernel's count of resident pages); nullopt where it cannot
// be read or reset.
std::optional<std::int64_t> peakResidentBytes(bool reset) {
  if (reset) {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return std::nullopt;
    const bool written = std::fputs("5", f) >= 0;
    if (std::fclose(f) != 0 || !written) return std::nullopt;
  }
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return std::nullopt;
  std::optional<std::int64_t> peak;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (long long kb = 0; std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) peak = kb * 1024;
  std::fclose(f);
  return peak;
}

// The YV12 reference pictures of a fixture, from the FFmpeg stream decoder
// (which equals ffmpeg's own decode, see FFmpegStreamTest).
std::vector<Bytes> yv12Reference(const char* fixture, const char* codec) {
  Fixture f(fixture);
  f.header->Codec = codec;
  test::StreamCollector out;
  auto d = createMediaStreamDecoder(test::config(f.header.get()), &out, &out);
  for (auto& s : f.samples) d->inputSample(s->clone());
  std::vector<Bytes> pics;
  for (const auto* s : out.pictures()) pics.emplace_back(test::bodyBytesOf(*s), test::bodyBytesOf(*s) + s->body.size());
  return pics;
}

Bytes toYuy2(const Bytes& yv12, int w, int h) {
  const std::size_t luma = static_cast<std::size_t>(w) * h;
  const ipp::Ipp8u* planes[3] = {yv12.data(), yv12.data() + luma + luma / 4, yv12.data() + luma};
  const int steps[3] = {w, w / 2, w / 2};
  Bytes out(luma * 2);
  ipp::ippiYCbCr420ToYCbCr422_8u_P3C2R(planes, steps, out.data(), w * 2, {w, h});
  return out;
}

TEST(FrameDecoders, YuyPicturesAreThePackedDecodeOfEachCodec) {
  struct Case {
    const char* fixture;
    const char* codec;
  };
  // "MPEG4" is xvid; its pictures match libavcodec's to the bit or within rounding.
  for (const Case& c : {Case{"h264.zur", "FF_H264"}, Case{"h263.zur", "FF_H263"}, Case{"mpeg4.zur", "FF_MPEG4"},
                        Case{"mpeg4.zur", "MPEG4"}}) {
    SCOPED_TRACE(c.codec);
    Fixture f(c.fixture);
    f.header->Codec = c.codec;
    FrameRun run(*f.header, 0);
    run.feed(f);
    ASSERT_FALSE(run.site.segments.empty());
    const RawVideoRec& rv = *run.site.segments.back()->RawVideo;
    EXPECT_EQ("YUY2/C2", rv.Format);
    const auto ref = yv12Reference(c.fixture, c.codec[0] == 'F' ? c.codec : "FF_MPEG4");
    ASSERT_EQ(ref.size(), run.site.pictures.size());
    EXPECT_EQ(static_cast<std::int32_t>(ref.size()), run.pictures);
    for (std::size_t i = 0; i < ref.size(); ++i) {
      const Bytes want = toYuy2(ref[i], rv.Width, rv.Height);
      EXPECT_GE(test::psnr(want.data(), run.site.pictures[i].data(), want.size()), 45.0) << "picture " << i;
    }
  }
}

// ffmpeg converts with BT.601 too; rounding and chroma siting differ a little.
TEST(FrameDecoders, RgbPicturesMatchFfmpegsConversionAbove45dB) {
  struct Case {
    const char* fixture;
    const char* codec;
    const char* format;
  };
  for (const Case& c : {Case{"h264.zur", "FF_H264", "h264"}, Case{"mpeg4.zur", "MPEG4", "m4v"}}) {
    SCOPED_TRACE(c.codec);
    Fixture f(c.fixture);
    const Bytes ref = test::ffmpegDecode(f.elementaryStream(), c.format, "bgr24");
    if (ref.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    f.header->Codec = c.codec;
    FrameRun run(*f.header, kOutputRgb);
    run.feed(f);
    const RawVideoRec& rv = *run.site.segments.back()->RawVideo;
    EXPECT_EQ("RGB/C3", rv.Format);
    const std::size_t n = static_cast<std::size_t>(rv.Width) * rv.Height * 3;
    ASSERT_EQ(ref.size() / n, run.site.pictures.size());
    for (std::size_t i = 0; i < run.site.pictures.size(); ++i)
      EXPECT_GE(test::psnr(ref.data() + i * n, run.site.pictures[i].data(), n), 45.0) << "picture " << i;
  }
}

TEST(FrameDecoders, FfmpegFramesWaitForAKeyFrameAndReannounceOnSizeChange) {
  Fixture f("sizechange.zur");
  FrameRun run(*f.header, 0);
  EXPECT_EQ(0, run.decoder->decodeSample(*f.samples[1], 0)) << "dependent picture before any key frame";
  run.feed(f);
  EXPECT_EQ(10, run.pictures);
  ASSERT_EQ(2u, run.site.segments.size());
  EXPECT_EQ(176, run.site.segments[0]->RawVideo->Width);
  EXPECT_EQ(352, run.site.segments[1]->RawVideo->Width);
  EXPECT_EQ(352u * 288 * 2, run.site.pictures.back().size());
  auto marker = test::controlSample(9);
  EXPECT_EQ(0, run.decoder->decodeSample(*marker, 0));
  EXPECT_EQ((std::vector<std::int32_t>{9}), run.site.markers);
}

// With B-frames the codec holds pictures back; the stream's end writes them,
// so every picture is shown, in display order.
TEST(FrameDecoders, FfmpegFramesHandOutHeldPicturesAtTheEndOfTheStream) {
  const auto clip = test::encodeH264Clip(320, 240, 50, 2, 25);
  if (clip.empty()) GTEST_SKIP() << "no H.264 encoder";
  auto h = test::header("FF_H264");
  FrameRun run(*h, 0);
  for (const auto& c : clip) run.pictures += run.decoder->decodeSample(*test::sample(c.key ? 0 : 1, 0, c.bytes), 0);
  EXPECT_LT(run.pictures, 50);
  run.pictures += run.decoder->endOfStream();
  EXPECT_EQ(50, run.pictures);
  ASSERT_EQ(50u, run.site.pictures.size());
  for (std::size_t i = 0; i < run.site.pictures.size(); ++i) {
    Bytes luma;
    for (std::size_t k = 0; k < run.site.pictures[i].size(); k += 2) luma.push_back(run.site.pictures[i][k]);
    EXPECT_EQ(static_cast<std::int64_t>(i), test::clipPictureIndex(luma.data(), 320)) << i;
  }
}

TEST(FrameDecoders, NoBufferMeansNoPictureButTheSegmentIsStillAnnounced) {
  test::LogCapture log;
  Fixture f("h264.zur");
  FrameRun run(*f.header, kOutputRgb);
  run.site.giveBuffer = false;
  run.feed(f, 0, 2);
  EXPECT_EQ(0, run.pictures);
  EXPECT_EQ(1u, run.site.segments.size());
  EXPECT_EQ(2, log.count(log4cplus::WARN_LOG_LEVEL, "buffer is NULL"));

  // A buffer too small for the announced picture is not written either.
  Fixture x("mpeg4.zur");
  FrameRun small(*x.header, kOutputRgb);
  small.site.giveBuffer = false;
  Bytes tiny(100);
  small.decoder->setOutputBuffer(tiny.data(), 30, tiny.size());
  small.feed(x, 0, 2);
  EXPECT_EQ(0, small.pictures);
}

TEST(FrameDecoders, AnUnopenableCodecAnnouncesCodecErrorFromOpenAndIgnoresEverything) {
  test::LogCapture log;
  FrameCollector site;
  Mx3_FFmpegMatrixDecoder d;
  auto h = test::header("FF_H261");  // no frame decoder codec
  d.open(test::config(h.get()), &site);
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "avcodec_find_decoder(): failed or ExtCodecInfo==NULL"));
  ASSERT_EQ(1u, site.segments.size());
  EXPECT_EQ("NS:CodecError", site.segments[0]->Codec);
  Fixture f("h264.zur");
  EXPECT_EQ(0, d.decodeSample(*f.samples[0], 0));
  EXPECT_EQ(0, d.decodeSample(*test::controlSample(4), 0));
  EXPECT_TRUE(site.markers.empty()) << "control samples are ignored too";
}

TEST(FrameDecoders, JpegReadsAtTheSmallestScaleStillLargerThanTheShownSize) {
  const std::string jpg = test::jpegPicture(1280, 960, ijl::IJL_411);
  struct Case {
    int rw, rh, w, h;
  };
  for (const Case& c : {Case{0, 0, 1280, 960}, Case{300, 200, 320, 240}, Case{700, 500, 1280, 960},
                        Case{100, 100, 160, 120}, Case{300, 0, 1280, 960}, Case{500, 300, 640, 480}}) {
    SCOPED_TRACE(std::to_string(c.rw) + "x" + std::to_string(c.rh));
    FrameRun run(*test::header("JPEG"), 0);
    run.decoder->setOutputSize(c.rw, c.rh);
    EXPECT_EQ(0, run.decoder->decodeSample(*test::sample(0, 0, jpg), 0)) << "JPEG frames always return 0";
    ASSERT_EQ(1u, run.site.segments.size());
    EXPECT_EQ("RGB/C3", run.site.segments[0]->RawVideo->Format) << "whatever the flags say";
    EXPECT_EQ(c.w, run.site.segments[0]->RawVideo->Width);
    EXPECT_EQ(c.h, run.site.segments[0]->RawVideo->Height);
    EXPECT_EQ(1u, run.site.pictures.size());
    run.decoder->decodeSample(*test::sample(0, 0, jpg), 0);
    EXPECT_EQ(1u, run.site.segments.size()) << "same size: no new segment";
  }
}

// Whoever keeps the pictures pays for them at the size each decoder
// announces, whatever its stream's header said; refused, the decoder tells
// its site nothing more and writes no picture, whatever buffer it is given.
TEST(FrameDecoders, EveryDecoderChargesThePicturesItAnnouncesAndStopsOnceRefused) {
  struct Case {
    const char* fixture;
    const char* codec;
  };
  // The stream of sizechange.zur grows from 176 x 144 to 352 x 288.
  for (const Case& c : {Case{"h264.zur", "FF_H264"}, Case{"sizechange.zur", "FF_H264"}, Case{"h263.zur", "FF_H263"},
                        Case{"mpeg4.zur", "FF_MPEG4"}, Case{"mpeg4.zur", "MPEG4"}, Case{"mjpeg.zur", "JPEG"}}) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.codec);
    for (const bool room : {true, false}) {
      Fixture f(c.fixture);
      f.header->Codec = c.codec;
      // The header says less than the stream holds.
      if (f.header->VideoInfo) f.header->VideoInfo->Width = f.header->VideoInfo->Height = 1;
      auto charge = std::make_shared<com::SharedCharge>(com::Account::forClient("client 1 (page)"));
      if (!room) charge->close("no room");
      FrameRun run(*f.header, 0, charge);
      run.feed(f);
      if (room) {
        ASSERT_FALSE(run.site.segments.empty());
        const RawVideoRec& rv = *run.site.segments.back()->RawVideo;
        // At least what pictures of the last size announced cost, however
        // many of them the codec keeps.
        EXPECT_GE(charge->cost().bytes, com::cost::pictures(rv.Width, rv.Height).bytes);
        EXPECT_EQ(run.decoder->refusal(), "");
        EXPECT_FALSE(run.site.pictures.empty());
      } else {
        EXPECT_EQ(run.decoder->refusal(), "no room");
        EXPECT_TRUE(run.site.segments.empty());
        EXPECT_TRUE(run.site.pictures.empty());
        EXPECT_EQ(0, run.pictures);
      }
    }
  }
}

// How much a decoder keeps of a stream's pictures is the stream's and the
// codec's to say, not only its size's: an H.264 stream may keep sixteen
// reference pictures and reorder more, which the decoder keeps all; xvid
// keeps its references with their edges and an output of its own. A
// recorder whose stream keeps many makes every player hold several times
// what one of few does at the same size; whoever pays for the pictures
// pays for what the decoder keeps of them.
TEST(FrameDecoders, AStreamsPicturesAreChargedAsItsDecoderKeepsThem) {
  struct Case {
    const char* stream;
    const char* encoder;
    const char* codec;
    int bFrames;
    const char* x264Params;
  };
  for (const Case& c :
       {Case{"H.264 of one reference", "libx264", "FF_H264", 0, "ref=1:bframes=0:scenecut=0"},
        Case{"H.264 of sixteen references, pictures reordered", "libx264", "FF_H264", 3,
             "ref=16:bframes=3:b-pyramid=normal:b-adapt=0:scenecut=0"},
        Case{"MPEG-4 decoded by xvid", "mpeg4", "MPEG4", 0, nullptr}}) {
    SCOPED_TRACE(c.stream);
    const auto clip = test::encodeClip(c.encoder, 1280, 720, 40, c.bFrames, 40, c.x264Params);
    if (clip.empty()) GTEST_SKIP() << "no encoder " << c.encoder;
    auto h = test::header(c.codec);
    const std::optional<std::size_t> before = win::HeapBytesInUse();
    if (!before) GTEST_SKIP() << "the heap cannot be read";
    auto charge = std::make_shared<com::SharedCharge>(com::Account::forClient("client 1 (page)"));
    FrameRun run(*h, 0, charge);
    for (const auto& p : clip) run.pictures += run.decoder->decodeSample(*test::sample(p.key ? 0 : 1, 0, p.bytes), 0);
    ASSERT_GT(run.pictures, 20);
    // What the test kept of the pictures is not the decoder's.
    run.site.pictures = {};
    const auto kept = static_cast<std::int64_t>(*win::HeapBytesInUse()) - static_cast<std::int64_t>(*before);
    // The charge is an estimate: a quarter more (the codec's tables, made
    // once, the allocator's rounding) is within it; twice is not.
    EXPECT_LE(kept, charge->cost().bytes * 5 / 4) << "the decoder keeps " << kept / 1024 << " KiB, its payer pays "
                                                  << charge->cost().bytes / 1024 << " KiB";
  }
}

// A progressive JPEG keeps every coefficient of the whole picture while it
// is decoded, at whatever scale it is read: a recorder that sends large
// progressive pictures to a small window makes the decoder hold many times
// what the pictures it announces cost, for as long as each picture takes.
TEST(FrameDecoders, AJpegIsChargedForWhatItsDecoderHoldsWhileItDecodes) {
  constexpr int kSide = 4096;
  struct Case {
    const char* jpeg;
    int flags;
  };
  for (const Case& c : {Case{"baseline", 0}, Case{"progressive", TJFLAG_PROGRESSIVE}}) {
    SCOPED_TRACE(c.jpeg);
    std::string jpg;
    {
      Bytes pic(static_cast<std::size_t>(kSide) * kSide * 3);
      for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<std::uint8_t>((i / 3 % kSide + i % 3 * 40) & 0xff);
      tjhandle tj = tjInitCompress();
      unsigned char* out = nullptr;
      unsigned long size = 0;
      ASSERT_EQ(0, tjCompress2(tj, pic.data(), kSide, 0, kSide, TJPF_RGB, &out, &size, TJSAMP_444, 75, c.flags));
      jpg.assign(reinterpret_cast<const char*>(out), size);
      tjFree(out);
      tjDestroy(tj);
    }
    auto charge = std::make_shared<com::SharedCharge>(com::Account::forClient("client 1 (page)"));
    FrameRun run(*test::header("JPEG"), 0, charge);
    run.decoder->setOutputSize(64, 48);
    run.decoder->decodeSample(*test::sample(0, 0, jpg), 0);  // announces, and the test's buffer is made
    ASSERT_EQ(1u, run.site.pictures.size());
    const std::optional<std::int64_t> before = peakResidentBytes(true);
    if (!before) GTEST_SKIP() << "the peak of resident memory cannot be read";
    run.decoder->decodeSample(*test::sample(0, 0, jpg), 0);
    ASSERT_EQ(2u, run.site.pictures.size());
    const std::int64_t held = *peakResidentBytes(false) - *before;
    EXPECT_LE(held, charge->cost().bytes * 5 / 4) << "the decoder held " << held / 1024 << " KiB, its payer pays "
                                                  << charge->cost().bytes / 1024 << " KiB";
  }
}

// A payer with no room left is refused before its decoder holds the
// pictures of a stream far larger than its header said, whichever codec
// decodes it: a charge that comes once they are made lets every player a
// hostile recorder feeds hold them for a moment, all at once.
TEST(FrameDecoders, ARefusedStreamsPicturesAreNeverMade) {
  struct Case {
    const char* stream;
    const char* encoder;
    const char* codec;
  };
  for (const Case& c : {Case{"H.264", "libx264", "FF_H264"}, Case{"MPEG-4 decoded by xvid", "mpeg4", "MPEG4"}}) {
    SCOPED_TRACE(c.stream);
    const auto clip = test::encodeClip(c.encoder, 4096, 4096, 2);
    if (clip.empty()) GTEST_SKIP() << "no encoder " << c.encoder;
    auto charge = std::make_shared<com::SharedCharge>(com::Account::forClient("client 1 (page)"));
    charge->close("no room");
    FrameRun run(*test::header(c.codec), 0, charge);
    const std::optional<std::int64_t> before = peakResidentBytes(true);
    if (!before) GTEST_SKIP() << "the peak of resident memory cannot be read";
    for (const auto& p : clip) run.pictures += run.decoder->decodeSample(*test::sample(p.key ? 0 : 1, 0, p.bytes), 0);
    EXPECT_EQ(0, run.pictures);
    const std::int64_t held = *peakResidentBytes(false) - *before;
    EXPECT_LE(held, std::int64_t{16} << 20) << "the refused decoder held " << held / 1024 << " KiB";
  }
}

// What a decoder keeps for a stream's pictures is the stream's payer's,
// and goes when the player does: a recorder that calls its stream
// interlaced must not leave the thread that decoded it holding a picture's
// worth that nobody pays for once the player is gone.
TEST(FrameDecoders, NothingOfAStreamsPicturesStaysOnItsThreadOnceItsDecoderGoes) {
  const auto clip = test::encodeH264Clip(1920, 1080, 4);
  if (clip.empty()) GTEST_SKIP() << "no H.264 encoder";
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
    // On a thread of its own, which lives on as a worker would.
    std::optional<std::size_t> before, after;
    std::int64_t charged = 0;
    std::thread([&] {
      before = win::HeapBytesInUse();
      {
        auto h = test::header("FF_H264");
        h->Interlaced = interlaced;
        auto charge = std::make_shared<com::SharedCharge>(com::Account::forClient("client 1 (page)"));
        FrameRun run(*h, 0, charge);
        for (const auto& p : clip) run.pictures += run.decoder->decodeSample(*test::sample(p.key ? 0 : 1, 0, p.bytes), 0);
        charged = charge->cost().bytes;
      }
      after = win::HeapBytesInUse();
      // The thread's context goes as the thread ends, and what it held.
    }).join();
    if (!before || !after) GTEST_SKIP() << "the heap cannot be read";
    ASSERT_GT(charged, 0);
    const auto kept = static_cast<std::int64_t>(*after) - static_cast<std::int64_t>(*before);
    EXPECT_LE(kept, std::int64_t{256} << 10) << "the thread keeps " << kept / 1024 << " KiB that nobody pays for";
  }
}

TEST(FrameDecoders, JpegRowsGoAtTheOwnersStride) {
  const std::string jpg = test::jpegPicture(33, 16, ijl::IJL_NONE);
  FrameRun run(*test::header("JPEG"), 0);
  run.site.giveBuffer = false;
  run.decoder->decodeSample(*test::sample(0, 0, jpg), 0);  // announces 33x16
  const int stride = 33 * 3 + 13;
  Bytes buf(static_cast<std::size_t>(stride) * 16, 0xEE);
  run.decoder->setOutputBuffer(buf.data(), stride, buf.size());
  run.site.buffer = buf;
  run.decoder->decodeSample(*test::sample(0, 0, jpg), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 33 * 3; x < stride; ++x) ASSERT_EQ(0xEE, buf[y * stride + x]) << "padding of row " << y;
  test::LogCapture log;
  run.decoder->decodeSample(*test::sample(0, 0, "not a jpeg"), 0);
  EXPECT_TRUE(log.contains(log4cplus::WARN_LOG_LEVEL, "IJL_JBUFF_READPARAMS error"));
}

}  // namespace
}  // namespace ks
