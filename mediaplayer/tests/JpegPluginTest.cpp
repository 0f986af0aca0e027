/*
 * Checks two JPEG plug-in decoders, one on libjpeg and one on the tjipp codec, mostly by giving
 * both the same picture and comparing what they deliver. encode() makes most of the pictures in
 * memory, and markerAt() and segmentEnd() locate header segments to cut or copy, giving variants
 * that the stricter tjipp codec refuses. decodeOne() runs a frame decoder into a collector, while
 * the stream tests feed samples to decoders from factory functions and read back the events,
 * segments and samples.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>

#include "mediaplayer/jpeg/Mx3_JpegDecodingStream.h"
#include "mediaplayer/plugins/Mf_JpegIjgDecoder.h"
#include "mediaplayer/plugins/Mf_JpegTurboIppDecoder.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "mediaplayer/tjipp/TurboJpeg.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using test::Bytes;

// Tests fill this by position, as in {32, 16, 3, 2, 2, false, true}, so a field added or moved in
// the middle changes what their lists mean.
struct Encode {
  int w = 64, h = 32;
  int components = 3;
  // Chroma keeps libjpeg's default factors of 1x1, so 2x2 here gives 4:2:0, 2x1 gives 4:2:2, 1x1
  // gives 4:4:4 and 4x1 gives 4:1:1.
  int hSampling = 2, vSampling = 2;  // of the luma component
  bool progressive = false;
  // Needs three components, since the fill takes every third byte as red.
  bool solidRed = false;
};

// A JPEG made with libjpeg, with the knobs the codec's header rules need.
std::string encode(const Encode& e) {
  jpeg_compress_struct c{};
  // The compressor keeps a pointer to err, so err has to live as long as c. The standard handler
  // exits the process on a fatal error, hence no result is checked below.
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Null and 0 make jpeg_mem_dest allocate the buffer itself; the final pointer and size come back
  // through these two variables when compression finishes.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(e.w);
  c.image_height = static_cast<JDIMENSION>(e.h);
  c.input_components = e.components;
  // The input colour space must be known before jpeg_set_defaults, which derives the components
  // from it. Sampling factors and the progressive script follow, because the defaults would
  // overwrite them.
  c.in_color_space = e.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (e.components == 3) {
    c.comp_info[0].h_samp_factor = e.hSampling;
    c.comp_info[0].v_samp_factor = e.vSampling;
  }
  if (e.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  Bytes row(static_cast<std::size_t>(e.w) * e.components);
  for (int y = 0; y < e.h; ++y) {
    // x counts bytes, not pixels. In the patterned fill, x = 37 on row 0 gives 259, which wraps to
    // 3, so the picture has slopes as well as sharp edges.
    for (int x = 0; x < e.w * e.components; ++x)
      row[x] = e.solidRed ? (x % 3 == 0 ? 250 : 5) : static_cast<std::uint8_t>((x * 7 + y * 3) & 0xff);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The size is valid only after jpeg_finish_compress, and the bytes must be copied before the
  // buffer is freed.
  std::string jpeg(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&c);
  // jpeg_destroy_compress leaves the output buffer to the caller.
  std::free(out);
  return jpeg;
}

// The position of a marker's 0xFF (after the SOI), or npos.
std::size_t markerAt(const std::string& j, unsigned char m) {
  // Takes the first matching byte pair without walking the segments; starting at 2 skips the SOI.
  for (std::size_t i = 2; i + 1 < j.size(); ++i)
    if (static_cast<unsigned char>(j[i]) == 0xFF && static_cast<unsigned char>(j[i + 1]) == m) return i;
  return std::string::npos;
}
// The position just past the segment whose 0xFF is at `at`, which must not be npos. The big-endian
// length counts its own two bytes but not the marker: a segment with one 8-bit quantisation table
// has length 67 and so ends at at + 69.
std::size_t segmentEnd(const std::string& j, std::size_t at) {
  return at + 2 + (static_cast<unsigned char>(j[at + 2]) << 8 | static_cast<unsigned char>(j[at + 3]));
}

// The denominator doubles while both sides are below the width divided by the next step. For
// 400x600, both are below 960, but 600 is not below 480, so it stays at 2. 960 is not below 960
// and gives 1, while 959 gives 2. A zero side means full size.
TEST(JpegPlugins, TheLibjpegScaleComparesBothRequestedSidesWithThePictureWidth) {
  const struct {
    int width, w, h, denom;
  } cases[] = {
      {1920, 400, 300, 4}, {1920, 960, 540, 1}, {1920, 959, 500, 2}, {1920, 400, 600, 2},
      {1920, 100, 100, 16}, {1920, 50, 50, 32}, {1920, 200, 0, 1}, {1920, 0, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.denom, Mf_JpegIjgDecoder::scaleDenominator(c.width, c.w, c.h)) << c.w << "x" << c.h;
}

// Runs a frame decoder over one picture with a buffer of the announced size.
template <typename D>
test::FrameCollector decodeOne(const std::string& jpeg, int showW = 0, int showH = 0) {
  test::FrameCollector site;
  D d;
  site.decoder = &d;
  auto h = test::header("JPEG");
  d.open(test::config(h.get()), &site);
  d.setOutputSize(showW, showH);
  d.decodeSample(*test::sample(0, 0, jpeg), 0);
  return site;
}

// Both decoders announce the same format string, so only the bytes tell the order apart. Red was
// encoded as 250, 5, 5; the limits of 200 and 60 leave room for coding loss.
TEST(JpegPlugins, ARedPictureComesOutBlueGreenRedFromLibjpegAndRedGreenBlueFromTheOwnCodec) {
  const std::string red = encode({32, 16, 3, 2, 2, false, true});
  auto ijg = decodeOne<Mf_JpegIjgDecoder>(red);
  auto tj = decodeOne<Mf_JpegTurboIppDecoder>(red);
  ASSERT_EQ(1u, ijg.pictures.size());
  ASSERT_EQ(1u, tj.pictures.size());
  EXPECT_EQ("RGB/C3", ijg.segments[0]->RawVideo->Format);
  EXPECT_EQ("RGB/C3", tj.segments[0]->RawVideo->Format);
  EXPECT_GT(ijg.pictures[0][2], 200);
  EXPECT_LT(ijg.pictures[0][0], 60);
  EXPECT_GT(tj.pictures[0][0], 200);
  EXPECT_LT(tj.pictures[0][2], 60);
}

// Both decoders give the same pixels, in mirrored byte order, for every
// sampling the own codec takes, at sizes that leave partial blocks.
TEST(JpegPlugins, TheOwnCodecDecodesWhatLibjpegDecodesPartialBlocksIncluded) {
  // None of the sizes is a multiple of its coding unit: 100x20 in 4:2:0 leaves 4 columns and 4
  // rows over 16x16 units, and 17x9 in 4:4:4 leaves one of each over 8x8.
  for (const Encode& e : {Encode{100, 20, 3, 2, 2}, Encode{37, 19, 3, 2, 1}, Encode{17, 9, 3, 1, 1}, Encode{23, 11, 1}}) {
    const std::string jpeg = encode(e);
    auto ijg = decodeOne<Mf_JpegIjgDecoder>(jpeg);
    auto tj = decodeOne<Mf_JpegTurboIppDecoder>(jpeg);
    ASSERT_EQ(1u, ijg.pictures.size()) << e.w;
    ASSERT_EQ(1u, tj.pictures.size()) << e.w;
    const Bytes& a = ijg.pictures[0];
    const Bytes& b = tj.pictures[0];
    ASSERT_EQ(static_cast<std::size_t>(e.w) * e.h * 3, a.size());
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    // Byte k of a libjpeg pixel is compared with byte 2 - k of the other, which undoes the
    // mirrored order.
    for (std::size_t i = 0; i < a.size(); i += 3)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a[i + k] - b[i + 2 - k]));
    EXPECT_LE(worst, 1) << e.w << "x" << e.h;
  }
}

TEST(JpegPlugins, GreyPicturesBecomeThreeEqualBytesAPixelInBothDecoders) {
  const std::string grey = encode({16, 8, 1});
  for (const auto& pic : {decodeOne<Mf_JpegIjgDecoder>(grey).pictures.at(0), decodeOne<Mf_JpegTurboIppDecoder>(grey).pictures.at(0)}) {
    ASSERT_EQ(16u * 8 * 3, pic.size());
    for (std::size_t i = 0; i < pic.size(); i += 3) {
      EXPECT_EQ(pic[i], pic[i + 1]);
      EXPECT_EQ(pic[i], pic[i + 2]);
    }
  }
}

TEST(JpegPlugins, TheLibjpegDecoderReadsAtAReducedScaleForSmallDisplays) {
  const std::string jpeg = encode({640, 480});
  auto site = decodeOne<Mf_JpegIjgDecoder>(jpeg, 100, 60);
  ASSERT_EQ(1u, site.segments.size());
  EXPECT_EQ(160, site.segments[0]->RawVideo->Width);  // 100 is not below 80 = 640/8: one quarter
  // The requested size only selects the scale; the picture is not fitted to it. The height follows
  // the same quarter: 480 / 4 = 120, though 60 was asked for.
  EXPECT_EQ(120, site.segments[0]->RawVideo->Height);
  EXPECT_EQ(160u * 120 * 3, site.pictures.at(0).size());
}

// The own codec's header rules, each against a picture libjpeg decodes.
TEST(JpegPlugins, TheOwnCodecRefusesWhatItsHeaderRulesForbid) {
  const std::string colour = encode({});
  const std::string grey = encode({16, 8, 1});
  std::string noJfif = colour;
  noJfif.erase(markerAt(colour, 0xE0), segmentEnd(colour, markerAt(colour, 0xE0)) - markerAt(colour, 0xE0));
  std::string twiceQ0 = colour;
  // The copied table is identical to the first, so the picture itself is unchanged and only the
  // repetition can be refused.
  const std::size_t dqt = markerAt(colour, 0xDB);
  twiceQ0.insert(dqt, colour.substr(dqt, segmentEnd(colour, dqt) - dqt));
  std::string greyQ1 = grey;
  const std::size_t gdqt = markerAt(grey, 0xDB);
  std::string q1 = grey.substr(gdqt, segmentEnd(grey, gdqt) - gdqt);
  // Byte 4, after the marker and the length, holds precision and table number; 1 means 8-bit
  // values for table 1. Table 0 is still there for the grey component to use.
  q1[4] = 1;
  greyQ1.insert(gdqt, q1);

  const struct {
    const char* what;
    std::string jpeg;
    const char* text;
    bool libjpegDecodes;
  } cases[] = {
      {"no JFIF segment", noJfif, "0 && (\"JPEG bitstream error\")", true},
      {"progressive", encode({64, 32, 3, 2, 2, true}), "0 && (\"JPEG bitstream error\")", true},
      {"quantisation table 0 twice", twiceQ0, "0 && (\"JPEG bitstream error\")", true},
      {"grey with table 1", greyQ1, "0 && (\"JPEG bitstream error\")", true},
      {"4:1:1", encode({64, 32, 3, 4, 1}), "0 && (\"Unsupported subsampling type\")", true},
      {"cut in the headers", colour.substr(0, 100), "0 && (\"Unexpected end of image\")", false},
      {"not a JPEG", std::string("GIF89a"), "0 && (\"JPEG bitstream error\")", false},
      {"one byte", std::string("\xFF"), "0 && (\"Unexpected end of image\")", false},
  };
  // One handle serves all the cases and the decompress calls after them, so it also has to stay
  // usable after each refusal.
  tjipp::tjhandle tj = tjipp::tjInitDecompress();
  for (const auto& c : cases) {
    int w = 0, h = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.jpeg.data());
    EXPECT_EQ(c.text, test::raisedText([&] { tjipp::tjDecompressHeader(tj, p, c.jpeg.size(), &w, &h); })) << c.what;
    EXPECT_EQ(c.libjpegDecodes, decodeOne<Mf_JpegIjgDecoder>(c.jpeg).pictures.size() == 1) << c.what;
  }
  Bytes px(64 * 32 * 3);
  const auto* p = reinterpret_cast<const std::uint8_t*>(colour.data());
  // The picture is 64 wide and the call says 32; the next call gives the right width but 2 bytes a
  // pixel.
  EXPECT_EQ("0 && (\"Width mismatch between JPEG and bitmap\")",
            test::raisedText([&] { tjipp::tjDecompress(tj, p, colour.size(), px.data(), 32, 0, 32, 3, 0); }));
  EXPECT_EQ("0 && (\"This JPEG codec supports only 24-bit or 32-bit true color\")",
            test::raisedText([&] { tjipp::tjDecompress(tj, p, colour.size(), px.data(), 64, 0, 32, 2, 0); }));
  EXPECT_EQ(0, tjipp::tjDecompress(tj, p, colour.size(), px.data(), 64, 0, 32, 3, tjipp::TJ_BGR));
  tjipp::tjDestroy(tj);
  int w, h;
  // A null handle is reported by -1 and the error string instead of a raised text.
  EXPECT_EQ(-1, tjipp::tjDecompressHeader(nullptr, p, colour.size(), &w, &h));
  EXPECT_NE(nullptr, std::strstr(tjipp::tjGetErrorStr(), ": Invalid handle"));
}

// The stream form: control and audio samples pass, pictures leave as
// "BGR888/C3" with the input's time, the header's Id and kind 0.
TEST(JpegPlugins, TheStreamFormEmitsBgrPicturesAndPassesOtherSamples) {
  const std::string picture = encode({320, 240});
  for (auto make : {newJpegIjgStreamDecoder, newJpegTurboIppStreamDecoder}) {
    test::StreamCollector out;
    auto d = make();
    auto h = test::header("JPEG", "camX");
    d->open(test::config(h.get(), 1), &out, &out);
    auto first = test::sample(1, 1234, picture);
    d->inputSample(std::move(first));
    d->inputSample(test::controlSample(9));
    d->inputSample(test::sample(50, 0, "audio"));
    d->inputSample(test::sample(0, 0, "damaged"));
    // The picture gives the first four events, the control and audio samples a "sample" and an
    // "end" each, and the damaged picture only the last "end".
    EXPECT_EQ((std::vector<std::string>{"segment", "picture1", "sample", "end", "sample", "end", "sample", "end", "end"}),
              out.events);
    ASSERT_EQ(1u, out.segments.size());
    EXPECT_EQ("BGR888/C3", out.segments[0]->RawVideo->Format);
    EXPECT_EQ("1", out.segments[0]->Segment);
    const MediaSampleRec& pic = *out.samples[0];
    EXPECT_EQ(320u * 240 * 3, pic.body.size());
    EXPECT_EQ(1234, pic.T);
    EXPECT_EQ("camX", pic.Id);
    EXPECT_EQ(0, pic.F);
    EXPECT_EQ(200, out.samples[1]->F);
  }
}

// The libjpeg plug-in gives the built-in JPEG stream decoder's pictures
// (up to the library's smoother chroma upsampling, which the built-in
// decoder turns off).
TEST(JpegPlugins, TheLibjpegStreamDecodesTheFixtureLikeTheBuiltInDecoder) {
  test::Fixture f("mjpeg.zur");
  test::StreamCollector plug, built;
  auto a = newJpegIjgStreamDecoder();
  a->open(test::config(f.header.get()), &plug, &plug);
  Mx3_JpegDecodingStream b;
  b.open(test::config(f.header.get()), &built, &built);
  for (std::size_t i = 0; i < f.samples.size(); ++i) {
    a->inputSample(f.sample(i));
    b.inputSample(f.sample(i));
  }
  ASSERT_EQ(f.samples.size(), plug.pictures().size());
  ASSERT_EQ(built.pictures().size(), plug.pictures().size());
  for (std::size_t i = 0; i < plug.pictures().size(); ++i) {
    const auto& a = plug.pictures()[i]->body;
    const auto& b = built.pictures()[i]->body;
    ASSERT_EQ(b.size(), a.size());
    // Both streams deliver the same byte order, so the bodies compare directly. The low limit
    // allows for the different chroma upsampling.
    EXPECT_GT(test::psnr(reinterpret_cast<const std::uint8_t*>(a.data()), reinterpret_cast<const std::uint8_t*>(b.data()),
                         a.size()),
              25.0)
        << i;
  }
}

// decodeSample returns 1 only for the picture that was decoded: the marker and the picture without
// a buffer both give 0.
TEST(JpegPlugins, FrameDecodersHandMarkersToTheSiteAndSkipPicturesWithoutABuffer) {
  test::LogCapture log;
  test::FrameCollector site;
  site.giveBuffer = false;
  Mf_JpegIjgDecoder d;
  auto h = test::header("JPEG");
  d.open(test::config(h.get()), &site);
  EXPECT_EQ(0, d.decodeSample(*test::controlSample(7), 0));
  EXPECT_EQ(std::vector<std::int32_t>{7}, site.markers);
  EXPECT_EQ(0, d.decodeSample(*test::sample(0, 0, encode({})), 0));
  EXPECT_EQ(1u, site.segments.size()) << "announced even without a buffer";
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "cam1 jpeg_error: "));
  site.giveBuffer = true;
  site.decoder = &d;
  EXPECT_EQ(1, d.decodeSample(*test::sample(0, 0, encode({32, 16})), 0)) << "the decompressor was made anew";
}

}  // namespace
}  // namespace ks

// The JPEG library defines TRUE and FALSE as macros; files compiled after this
// one in the same batch declare them as constants.
#undef TRUE
#undef FALSE
