/*
 * Renders small pictures into surfaces held in plain memory and compares them with a slow
 * reference written here. Picture holds the source bytes and builds the request, Surface holds the
 * target, and sourcePixel, bgrOf and Surface::pixel bring both sides to the same three channels,
 * which expectReference compares. Surfaces start filled with one known byte, so writes outside the
 * pixels, or by a refused request, can be seen. Further tests cover dewarping, scaling, cropping
 * and planes with separate strides.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/surfacecopy/RenderSample.h"
#include "mediaplayer/surfacecopy/VideoUndistorter.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using namespace win;
using Bytes = std::vector<std::uint8_t>;

// Fills new surfaces. A byte that differs later was written, unless the value written happened to
// be this one.
constexpr std::uint8_t kUntouched = 0xAB;

// One pixel as the picture holds it: Y, Cb, Cr, or B, G, R.
struct Px {
  int a, b, c;
};

// Reads pixel (x, y) of a picture of each raw layout.
Px sourcePixel(const std::string& format, const Bytes& p, int w, int h, int x, int y) {
  if (format == "YV12/P3") {
    // The Y plane is followed by Cr and then Cb, each half as wide and high. In a 16x6 picture Cr
    // starts at 96 and Cb at 120; pixel (5, 3) has chroma index 1 * 8 + 2 = 10, so it reads bytes
    // 53, 130 and 106.
    const int cw = w / 2;
    const std::size_t cr = static_cast<std::size_t>(w) * h, cb = cr + static_cast<std::size_t>(w) * h / 4;
    const std::size_t c = static_cast<std::size_t>(y / 2) * cw + x / 2;
    return {p[static_cast<std::size_t>(y) * w + x], p[cb + c], p[cr + c]};
  }
  // Both names are read alike, with blue in the first byte.
  if (format == "RGB888/C3" || format == "BGR888/C3") {
    const std::size_t at = static_cast<std::size_t>(y) * 3 * w + 3 * x;
    return {p[at], p[at + 1], p[at + 2]};
  }
  // The remaining layouts pack two pixels in four bytes: Y, Cb, Y, Cr. In row 0, pixel 5 lies in
  // the pair at byte 8, so its Y is byte 10 and it shares Cb at 9 and Cr at 11 with pixel 4.
  const std::size_t pair = static_cast<std::size_t>(y) * 2 * w + 4 * (x / 2);
  return {p[pair + 2 * (x & 1)], p[pair + 1], p[pair + 3]};
}

// BT.601 with studio swing, in floating point: B, G, R.
Px bgrOf(Px yuv) {
  // Clamped before rounding, so the result stays within 0 to 255 for out-of-range colours.
  auto round = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };
  // With neutral chroma of 128 only l remains: Y = 200 gives 1.164 * 184 = 214.2, so 214 in all
  // three channels.
  const double l = 1.164 * (yuv.a - 16), u = yuv.b - 128, v = yuv.c - 128;
  return {round(l + 2.017 * u), round(l - 0.813 * v - 0.392 * u), round(l + 1.596 * v)};
}

// A render target in plain memory, with spare bytes after each row and a spare row at the end, so
// that writing past the pixels is noticed.
struct Surface {
  D3DFORMAT format;
  int w, h, pitch;
  Bytes bits;

  Surface(D3DFORMAT f, int width, int height) : format(f), w(width), h(height) {
    const int bpp = f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 ? 4 : 2;
    pitch = bpp * w + 12;  // rows end in bytes no conversion may touch
    // One row more than the height, to catch a conversion that runs past the bottom. A 16x6
    // surface of 32-bit pixels has a pitch of 76 and 7 * 76 = 532 bytes.
    bits.assign(static_cast<std::size_t>(pitch) * (h + 1), kUntouched);
  }
  // Pixel (x, y) as the surface holds it, in the channels of its kind, and
  // the fourth byte of 32-bit pixels.
  Px pixel(int x, int y, int* fourth = nullptr) const {
    const std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * pitch;
    switch (format) {
      case D3DFMT_A8R8G8B8:
      case D3DFMT_X8R8G8B8:
        // Set for 32-bit formats only; for the others the caller's value stays as it was.
        if (fourth) *fourth = row[4 * x + 3];
        return {row[4 * x], row[4 * x + 1], row[4 * x + 2]};
      case D3DFMT_R5G6B5: {
        // The low byte comes first. Blue takes bits 0 to 4, green 5 to 10 and red 11 to 15.
        const int v = row[2 * x] | row[2 * x + 1] << 8;
        return {v & 31, (v >> 5) & 63, v >> 11};
      }
      case D3DFMT_YUY2:
        return {row[2 * x], row[4 * (x / 2) + 1], row[4 * (x / 2) + 3]};
      default:  // UYVY
        // Chroma comes before luma here. In row 0, pixel 5 lies in the pair at byte 8: Cb is byte
        // 8, Cr byte 10 and its own Y byte 11.
        return {row[4 * (x / 2) + 1 + 2 * (x & 1)], row[4 * (x / 2)], row[4 * (x / 2) + 2]};
    }
  }
  // Skips the first rowBytes of each real row and checks the spare row in full. With rowBytes of 0
  // the whole buffer must be as it was created.
  bool marginsUntouched(int rowBytes) const {
    for (int y = 0; y <= h; ++y)
      for (int i = y < h ? rowBytes : 0; i < pitch; ++i)
        if (bits[static_cast<std::size_t>(y) * pitch + i] != kUntouched) return false;
    return true;
  }
};

// A source picture together with its raw bytes, which stay at hand as the reference for the
// expected pixels.
struct Picture {
  std::unique_ptr<MediaSampleRec> sample = newMediaSampleRec();
  std::unique_ptr<RawVideoRec> raw = newRawVideoRec();
  Bytes bytes;

  Picture(const std::string& format, int w, int h, const std::function<std::uint8_t(std::size_t)>& byte) {
    raw->Format = format;
    raw->Width = w;
    raw->Height = h;
    // The bytes each layout takes: at 16x6 that is 144 for YV12/P3, 288 for the 24-bit formats and
    // 192 for the packed pairs.
    const std::size_t size = format == "YV12/P3"                                 ? w * h * 3 / 2
                             : format == "RGB888/C3" || format == "BGR888/C3" ? 3 * w * h
                                                                               : 2 * w * h;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(byte(i));
    sample->body.assign({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }
  // The request only borrows the picture and the surface, so both must outlive it. The output size
  // is the surface's, so a surface of another size than the picture asks for scaling.
  RenderSampleRequest request(Surface& s) const {
    RenderSampleRequest r;
    r.sample = sample.get();
    r.rawVideo = raw.get();
    r.outputWidth = s.w;
    r.outputHeight = s.h;
    r.surfaceFormat = s.format;
    r.surfaceBits = s.bits.data();
    r.surfacePitch = s.pitch;
    return r;
  }
};

// Depends on the index alone, so runs repeat exactly and two pictures of equal byte size get equal
// content. For example, noise(1) is 187 and noise(2) is 119.
std::uint8_t noise(std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }

const char* surfaceName(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8:
      return "A8R8G8B8";
    case D3DFMT_X8R8G8B8:
      return "X8R8G8B8";
    case D3DFMT_R5G6B5:
      return "R5G6B5";
    case D3DFMT_YUY2:
      return "YUY2";
    default:
      return "UYVY";
  }
}

// The surface must hold the reference conversion of every pixel: YCbCr
// repacked exactly, RGB within one step of each channel.
void expectReference(const Picture& pic, const Surface& s) {
  const std::string& format = pic.raw->Format;
  const bool rgbSource = format == "RGB888/C3" || format == "BGR888/C3";
  // Stops after five wrong pixels, so a broken conversion does not flood the output.
  int failures = 0;
  for (int y = 0; y < s.h && failures < 5; ++y) {
    for (int x = 0; x < s.w && failures < 5; ++x) {
      const Px src = sourcePixel(format, pic.bytes, pic.raw->Width, pic.raw->Height, x, y);
      int fourth = -1;
      const Px got = s.pixel(x, y, &fourth);
      Px want = src;
      int tolerance = 0;
      if (s.format == D3DFMT_YUY2 || s.format == D3DFMT_UYVY) {
        // Y, Cb, Cr as they are.
      } else {
        if (!rgbSource) {
          want = bgrOf(src);
          tolerance = 1;
        }
        if (s.format == D3DFMT_R5G6B5) {
          // The reference is cut by shifting, not rounded: 214 in each channel becomes 26, 53, 26.
          // The tolerance of one then applies to these reduced values.
          want = {want.a >> 3, want.b >> 2, want.c >> 3};
        } else {
          // Conversion from YCbCr writes 0 into the fourth byte, while 24-bit sources leave it as
          // it was.
          EXPECT_EQ(rgbSource ? kUntouched : 0, fourth) << "pixel " << x << "," << y;
        }
      }
      if (std::abs(got.a - want.a) > tolerance || std::abs(got.b - want.b) > tolerance ||
          std::abs(got.c - want.c) > tolerance) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << got.a << " " << got.b << " " << got.c << ", want "
                      << want.a << " " << want.b << " " << want.c;
        ++failures;
      }
    }
  }
  const int bpp = s.format == D3DFMT_A8R8G8B8 || s.format == D3DFMT_X8R8G8B8 ? 4 : 2;
  EXPECT_TRUE(s.marginsUntouched(bpp * s.w));
}

constexpr D3DFORMAT kSurfaces[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_YUY2, D3DFMT_UYVY};

TEST(RenderSample, EveryFormatLandsInEverySurfaceItSupportsAsTheReferenceConversion) {
  struct Case {
    const char* format;
    std::vector<D3DFORMAT> supported;
  };
  const Case cases[] = {
      {"YV12/P3", {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_YUY2, D3DFMT_UYVY}},
      {"RGB888/C3", {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}},
      {"BGR888/C3", {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}},
      {"YV16/C2", {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}},
      {"YUY2/C2", {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_YUY2, D3DFMT_UYVY}},
  };
  for (const Case& c : cases) {
    const Picture pic(c.format, 16, 6, noise);
    for (D3DFORMAT f : kSurfaces) {
      SCOPED_TRACE(std::string(c.format) + " into " + surfaceName(f));
      // The same size as the picture, since expectReference compares pixel by pixel and knows
      // nothing of scaling.
      Surface s(f, 16, 6);
      // Pairs outside the list are tried as well, and must raise, log and leave the surface alone.
      const bool supported = std::find(c.supported.begin(), c.supported.end(), f) != c.supported.end();
      test::LogCapture log;
      const std::string raised = test::raisedText([&] { renderSample(pic.request(s)); });
      if (supported) {
        EXPECT_EQ("(nothing raised)", raised);
        expectReference(pic, s);
        continue;
      }
      EXPECT_EQ("0 && \"Unsupported DirectX surface format.\"", raised);
      const auto events = log.events();
      // Must stop the test when there are no events, because back() on an empty list is undefined.
      ASSERT_FALSE(events.empty());
      EXPECT_EQ("Kestrin.WinToolkit", events.back().logger);
      EXPECT_EQ(std::string("0 && \"Unsupported DirectX surface format.\": ") + c.format, events.back().message);
      EXPECT_TRUE(s.marginsUntouched(0)) << "nothing may be written";
    }
  }
}

TEST(RenderSample, UnknownLayoutsAndShortBodiesAreRefusedBeforeAnyByteIsRead) {
  struct Case {
    const char* format;
    int w, h;
    std::size_t bytes;
    const char* raised;
  };
  // The first short bodies lack a single byte: 143 of 144 and 191 of 192. A width of zero is
  // refused by the same check even with 1000 bytes at hand. 65536x65536 needs 6442450944 bytes,
  // more than 32 bits hold, so a size cut to 32 bits would be wrong.
  const Case cases[] = {
      {"Y800/P1", 16, 6, 96, "0 && \"Unsupported raw video format\""},
      {"YV12/P3", 16, 6, 143, "bodySize >= pictureSize && \"Picture body does not hold its format\""},
      {"YUY2/C2", 16, 6, 191, "bodySize >= pictureSize && \"Picture body does not hold its format\""},
      {"RGB888/C3", 16, 6, 0, "bodySize >= pictureSize && \"Picture body does not hold its format\""},
      {"YV12/P3", 0, 6, 1000, "bodySize >= pictureSize && \"Picture body does not hold its format\""},
      {"YV12/P3", 1 << 16, 1 << 16, 1000, "bodySize >= pictureSize && \"Picture body does not hold its format\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.bytes));
    // Built small and then given the claimed format, size and body. The constructor would
    // otherwise allocate the claimed picture, and its int product overflows for 65536x65536.
    Picture pic("YV12/P3", 2, 2, noise);
    pic.raw->Format = c.format;
    pic.raw->Width = c.w;
    pic.raw->Height = c.h;
    pic.sample->body.assign(std::string(c.bytes, '\x80'));
    Surface s(D3DFMT_X8R8G8B8, 16, 6);
    test::LogCapture log;
    EXPECT_EQ(c.raised, test::raisedText([&] { renderSample(pic.request(s)); }));
    EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, c.raised));
    EXPECT_TRUE(s.marginsUntouched(0));
  }
}

// Fills its output with one grey and counts its calls.
struct FakeDewarper : VideoUndistorter {
  int remaps = 0, planarRemaps = 0;
  int lastPlanarStrides[3] = {};
  // The output size has to be known beforehand, because the remap calls pass strides but no
  // dimensions.
  int w, h;
  FakeDewarper(int width, int height) : w(width), h(height) {}
  void remap(const std::uint8_t*, int, std::uint8_t* dst, int dstStride) override {
    ++remaps;
    for (int y = 0; y < h; ++y) std::memset(dst + static_cast<std::size_t>(y) * dstStride, 90, 3 * w);
  }
  void remapPlanar(const std::uint8_t* const[3], const int[3], std::uint8_t* const dst[3],
                   const int dstStride[3]) override {
    ++planarRemaps;
    // Plane 0 gets luma 200 at full size, and the chroma planes get neutral 128 at half the width
    // and height, which makes a plain grey.
    for (int p = 0; p < 3; ++p) {
      lastPlanarStrides[p] = dstStride[p];
      const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
      for (int y = 0; y < ph; ++y) std::memset(dst[p] + static_cast<std::size_t>(y) * dstStride[p], p ? 128 : 200, pw);
    }
  }
};

// Renders through a fake dewarper made for the surface's size.
FakeDewarper renderDewarped(const Picture& pic, Surface& s) {
  // Returned by value, so the counts can be read after the request that pointed at it is gone.
  FakeDewarper d(s.w, s.h);
  RenderSampleRequest r = pic.request(s);
  r.dewarper = &d;
  renderSample(r);
  return d;
}

TEST(RenderSample, ADewarperReplacesScalingExceptForPlanarPicturesAlreadyAtTheOutputSize) {
  const Picture yv12("YV12/P3", 704, 576, noise);
  const Picture rgb("BGR888/C3", 64, 32, noise);
  {
    Surface s(D3DFMT_X8R8G8B8, 704, 576);
    // Picture and output are both 704x576, so the dewarper is left out and the plain conversion
    // must come through.
    EXPECT_EQ(0, renderDewarped(yv12, s).planarRemaps);
    expectReference(yv12, s);
  }
  {
    Surface s(D3DFMT_X8R8G8B8, 352, 288);
    const FakeDewarper d = renderDewarped(yv12, s);
    EXPECT_EQ(1, d.planarRemaps);
    // The planes handed to the dewarper have no padding: 352 bytes per luma row and 176 per chroma
    // row.
    EXPECT_EQ(352, d.lastPlanarStrides[0]);
    EXPECT_EQ(176, d.lastPlanarStrides[1]);
    // The fake's grey comes to 214 in each channel. It is looked for in the last and the first
    // pixel, so both ends of the surface must be filled.
    const Px grey = bgrOf({200, 128, 128});
    EXPECT_NEAR(grey.a, s.pixel(351, 287).a, 1);
    EXPECT_NEAR(grey.c, s.pixel(0, 0).c, 1);
  }
  {
    Surface s(D3DFMT_A8R8G8B8, 64, 32);
    // Equal sizes do not skip the dewarper here, unlike the planar case above.
    EXPECT_EQ(1, renderDewarped(rgb, s).remaps) << "the 24-bit path always goes through the dewarper";
    EXPECT_EQ(90, s.pixel(63, 31).b);
  }
}

TEST(RenderSample, ScalingKeepsAFlatColourAndTreatsYuy2AndYv16Alike) {
  // 704x576 of one colour shown at 352x288 and at 1280x720.
  const Picture flat("YV12/P3", 704, 576, [](std::size_t i) { return i < 704 * 576 ? 150 : i < 704 * 576 * 5 / 4 ? 60 : 190; });
  // Cr is stored before Cb, so the 60 written second is Cr and the 190 is Cb. The colour comes to
  // blue 255, green 187, red 47; with the chroma planes swapped it would be blue 19 and red 255,
  // so the two channels checked below tell them apart.
  const Px want = bgrOf({150, 190, 60});
  // One size below the source and one above it, so shrinking and enlarging are both covered.
  for (int w : {352, 1280}) {
    const int h = w == 352 ? 288 : 720;
    Surface s(D3DFMT_X8R8G8B8, w, h);
    renderSample(flat.request(s));
    for (int y = 0; y < h; y += 37)
      for (int x = 0; x < w; x += 41) {
        const Px got = s.pixel(x, y);
        ASSERT_NEAR(want.a, got.a, 1) << x << "," << y;
        ASSERT_NEAR(want.c, got.c, 1) << x << "," << y;
      }
  }
  // The same size and the same noise give both pictures identical bytes, so a difference between
  // the surfaces can come only from the format name.
  Picture yuy2("YUY2/C2", 32, 16, noise), yv16("YV16/C2", 32, 16, noise);
  Surface a(D3DFMT_R5G6B5, 48, 24), b(D3DFMT_R5G6B5, 48, 24);
  renderSample(yuy2.request(a));
  renderSample(yv16.request(b));
  EXPECT_EQ(a.bits, b.bits);
}

TEST(RenderSample, ACropIsCutToThePicture) {
  const Picture pic("YUY2/C2", 16, 4, noise);
  struct Case {
    int left, top, right, bottom;
    int x, y, w, h;  // the region expected
  };
  // Limits are cut to the 16x4 picture: right 100 becomes 16, which leaves 8 columns, and bottom
  // 50 becomes 4, which leaves 3 rows from row 1. In the last case left 5 moves back to 4 and the
  // width stays 6, as chroma is shared by pixels 4 and 5.
  const Case cases[] = {
      {8, 0, 100, 4, 8, 0, 8, 4},   // past the right edge
      {-4, 1, 6, 50, 0, 1, 6, 3},   // before the left edge, past the bottom
      {5, 0, 11, 2, 4, 0, 6, 2},    // an odd left edge starts the pixel pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.right));
    std::unique_ptr<RectangleRec> crop = newRectangleRec();
    crop->Left = c.left;
    crop->Top = c.top;
    crop->Right = c.right;
    crop->Bottom = c.bottom;
    // Sized to the expected region and in the picture's own layout, so nothing is scaled or
    // converted and the rows can be compared byte for byte.
    Surface s(D3DFMT_YUY2, c.w, c.h);
    RenderSampleRequest r = pic.request(s);
    r.crop = crop.get();
    renderSample(r);
    // A source row is 16 * 2 = 32 bytes. For the last case the first row starts at byte 2 * 4 = 8
    // and 12 bytes are compared.
    for (int y = 0; y < c.h; ++y)
      EXPECT_EQ(0, std::memcmp(s.bits.data() + static_cast<std::size_t>(y) * s.pitch,
                               pic.bytes.data() + static_cast<std::size_t>(c.y + y) * 32 + 2 * c.x, 2 * c.w))
          << "row " << y;
  }
}

TEST(RenderSample, PlanarFramesConvertWithEachPlanesOwnStride) {
  const int w = 16, h = 6;
  auto plane = [](std::size_t size, std::size_t seed) {
    Bytes b(size);
    // A different seed for each plane gives them different content, so mixing them up changes the
    // colours.
    for (std::size_t i = 0; i < size; ++i) b[i] = noise(i + seed);
    return b;
  };
  // The gaps after the rows differ, giving strides of 24, 12 and 14. Using one plane's stride for
  // another, or deriving chroma's from luma's, would read the wrong bytes.
  const Bytes luma = plane(std::size_t(w + 8) * h, 0), cr = plane(std::size_t(w / 2 + 4) * h / 2, 1000),
              cb = plane(std::size_t(w / 2 + 6) * h / 2, 2000);
  PlanarFrame f;
  f.planes[0] = const_cast<std::uint8_t*>(luma.data());
  // Planes are in the order Y, Cr, Cb, while bgrOf takes Cb before Cr. That is why the expected
  // pixel below reads plane 2 before plane 1.
  f.planes[1] = const_cast<std::uint8_t*>(cr.data());
  f.planes[2] = const_cast<std::uint8_t*>(cb.data());
  f.strides[0] = w + 8;
  f.strides[1] = w / 2 + 4;
  f.strides[2] = w / 2 + 6;
  Surface s(D3DFMT_X8R8G8B8, w, h);
  // This call reports an IPP status instead of raising, so the test stops here on failure rather
  // than comparing unfinished pixels.
  ASSERT_EQ(ipp::ippStsNoErr, convertYV12ToSurface(f, s.bits.data(), s.pitch, w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Px want = bgrOf({luma[y * f.strides[0] + x], cb[(y / 2) * f.strides[2] + x / 2],
                             cr[(y / 2) * f.strides[1] + x / 2]});
      const Px got = s.pixel(x, y);
      ASSERT_NEAR(want.a, got.a, 1);
      ASSERT_NEAR(want.b, got.b, 1);
      ASSERT_NEAR(want.c, got.c, 1);
    }
}

}  // namespace
}  // namespace ks
