/*
 * Checks the colour conversion, deinterlacing and resizing kernels against values worked out
 * independently in the tests. Random 4:2:0 pictures from Yuv420 go through the RGB kernels and are
 * compared with the floating-point formula in reference. Packing, deinterlacing and resizing use
 * small patterns whose results can be computed by hand or by a simple rule. Several outputs are
 * filled with 0xEE first, so that a write past the end of a row can be seen. Steps are given in
 * bytes and sizes in pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/imaging/ColorConvert.h"
#include "platform/imaging/Deinterlace.h"
#include "platform/imaging/Resize.h"

namespace ks::ipp {
namespace {

using Bytes = std::vector<Ipp8u>;

// A 4:2:0 picture with rows padded past their width, as decoders give them.
struct Yuv420 {
  // Width and height must be even, because each chroma plane holds w / 2 by h / 2 samples.
  int w, h;
  int strides[3];
  Bytes y, u, v;
  // These point into the vectors above, so a copy of the struct would still refer to the
  // original's buffers.
  const Ipp8u* planes[3];

  Yuv420(int width, int height, std::uint32_t seed) : w(width), h(height) {
    strides[0] = w + 16;
    strides[1] = strides[2] = w / 2 + 8;
    y.resize(static_cast<std::size_t>(strides[0]) * h);
    u.resize(static_cast<std::size_t>(strides[1]) * (h / 2));
    v.resize(u.size());
    // A fixed seed gives the same picture on each run. The row padding is filled with noise too,
    // so a kernel that walks into it produces wrong colours.
    std::mt19937 rng(seed);
    for (auto* p : {&y, &u, &v})
      for (auto& b : *p) b = static_cast<Ipp8u>(rng());
    planes[0] = y.data();
    planes[1] = u.data();
    planes[2] = v.data();
  }
  int Y(int x, int r) const { return y[r * strides[0] + x]; }
  // Each chroma sample serves a block of two by two pixels: x 3 in row 5 reads column 1 of chroma
  // row 2.
  int U(int x, int r) const { return u[(r / 2) * strides[1] + x / 2]; }
  int V(int x, int r) const { return v[(r / 2) * strides[2] + x / 2]; }
};

struct Rgb {
  double r, g, b;
};

// BT.601 studio swing in floating point: red from Cr, blue from Cb.
Rgb reference(int y, int cb, int cr) {
  // Luma starts at 16 and chroma is centred on 128. For Y 82, Cb 90, Cr 240, l is about 76.8 and
  // red reaches 255.6, cut to 255, while green and blue stay below 1: pure red.
  const double l = 1.164 * (y - 16);
  auto c = [](double x) { return std::min(255.0, std::max(0.0, x)); };
  return {c(l + 1.596 * (cr - 128)), c(l - 0.392 * (cb - 128) - 0.813 * (cr - 128)), c(l + 2.017 * (cb - 128))};
}

TEST(ImagingTest, ConvertsBt601ColoursWithRedFromCrAndBlueFromCb) {
  struct Case {
    const char* name;
    int y, cb, cr;
    int b, g, r;
  };
  const Case cases[] = {
      {"black", 16, 128, 128, 0, 0, 0},
      {"white", 235, 128, 128, 255, 255, 255},
      {"red", 82, 90, 240, 0, 0, 255},
      {"green", 145, 54, 34, 0, 255, 0},
      {"blue", 41, 240, 110, 255, 0, 0},
  };
  for (const Case& c : cases) {
    // A flat picture of two by two pixels needs four luma samples but just one of each chroma.
    Bytes y(4, static_cast<Ipp8u>(c.y)), u(1, static_cast<Ipp8u>(c.cb)), v(1, static_cast<Ipp8u>(c.cr));
    const Ipp8u* planes[3] = {y.data(), u.data(), v.data()};
    const int steps[3] = {2, 1, 1};
    Bytes out(12);
    ASSERT_EQ(ippStsNoErr, ippiYUV420ToBGR_8u_P3C3R(planes, steps, out.data(), 6, {2, 2}));
    // The tolerance of 2 covers the rounding of the table's YCbCr values to whole numbers as well
    // as the kernel's own.
    EXPECT_NEAR(out[0], c.b, 2) << c.name;
    EXPECT_NEAR(out[1], c.g, 2) << c.name;
    EXPECT_NEAR(out[2], c.r, 2) << c.name;
  }
}

// Every RGB kernel against the floating-point reference, on a picture whose
// rows are padded and whose width is not a multiple of any vector size.
TEST(ImagingTest, RgbKernelsStayWithinOneOfTheReference) {
  const Yuv420 pic(38, 6, 7);
  const int w = pic.w, h = pic.h;
  // The same picture packed as YUY2 (chroma of the row pair), for the 4:2:2 kernels.
  Bytes yuy2(static_cast<std::size_t>(w) * 2 * h);
  // Packs each pixel pair as Y, Cb, Y, Cr. Both rows of a pair repeat the same chroma, so the
  // 4:2:2 kernels can be held to the same reference as the 4:2:0 ones.
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; x += 2) {
      Ipp8u* p = &yuy2[r * w * 2 + x * 2];
      p[0] = static_cast<Ipp8u>(pic.Y(x, r));
      p[1] = static_cast<Ipp8u>(pic.U(x, r));
      p[2] = static_cast<Ipp8u>(pic.Y(x + 1, r));
      p[3] = static_cast<Ipp8u>(pic.V(x, r));
    }
  }
  // Lets one loop test kernels with different inputs: run takes the destination and its step, and
  // read turns a stored pixel back into red, green and blue.
  struct Kernel {
    const char* name;
    int bytesPerPixel;
    std::function<IppStatus(Ipp8u*, int)> run;
    std::function<Rgb(const Ipp8u*)> read;
  };
  auto bgr = [](const Ipp8u* p) { return Rgb{double(p[2]), double(p[1]), double(p[0])}; };
  const Kernel kernels[] = {
      {"420 to BGR", 3, [&](Ipp8u* d, int s) { return ippiYUV420ToBGR_8u_P3C3R(pic.planes, pic.strides, d, s, {w, h}); }, bgr},
      {"420 to BGRX", 4, [&](Ipp8u* d, int s) { return ippiYUV420ToBGRX_8u_P3C4R(pic.planes, pic.strides, d, s, {w, h}); }, bgr},
      {"422 to BGR", 3, [&](Ipp8u* d, int s) { return ippiYCbCr422ToBGR_8u_C2C3R(yuy2.data(), w * 2, d, s, {w, h}); }, bgr},
      {"422 to BGRX", 4, [&](Ipp8u* d, int s) { return ippiYCbCr422ToBGRX_8u_C2C4R(yuy2.data(), w * 2, d, s, {w, h}); }, bgr},
  };
  for (const Kernel& k : kernels) {
    // Five bytes of padding make the row step odd, so rows after the first do not begin on aligned
    // addresses.
    const int step = w * k.bytesPerPixel + 5;
    Bytes out(static_cast<std::size_t>(step) * h, 0xEE);
    ASSERT_EQ(ippStsNoErr, k.run(out.data(), step)) << k.name;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const Rgb want = reference(pic.Y(x, r), pic.U(x, r), pic.V(x, r));
        const Rgb got = k.read(&out[r * step + x * k.bytesPerPixel]);
        ASSERT_NEAR(got.r, want.r, 1.0) << k.name << " at " << x << "," << r;
        ASSERT_NEAR(got.g, want.g, 1.0) << k.name << " at " << x << "," << r;
        ASSERT_NEAR(got.b, want.b, 1.0) << k.name << " at " << x << "," << r;
        if (k.bytesPerPixel == 4) {
          // The unused fourth byte must be written as 0, not left at the 0xEE filling.
          ASSERT_EQ(0, out[r * step + x * 4 + 3]) << k.name;
        }
      }
    for (int r = 0; r < h; ++r) EXPECT_EQ(0xEE, out[r * step + w * k.bytesPerPixel]) << k.name << ": row padding written";
  }
  // 5-6-5 keeps the top bits of the same colours.
  Bytes out565(static_cast<std::size_t>(w) * 2 * h);
  ASSERT_EQ(ippStsNoErr, ippiYUV420ToRGB565_8u16u_P3C3R(pic.planes, pic.strides,
                                                         reinterpret_cast<Ipp16u*>(out565.data()), w * 2, {w, h}));
  Bytes outBgr(static_cast<std::size_t>(w) * 3 * h);
  ippiYUV420ToBGR_8u_P3C3R(pic.planes, pic.strides, outBgr.data(), w * 3, {w, h});
  for (int i = 0; i < w * h; ++i) {
    // Red takes the top five bits, green the middle six and blue the low five. The low bits are
    // cut off, not rounded, and the result must match the BGR kernel exactly: 255, 128, 10 becomes
    // 31, 32, 1.
    const Ipp16u p = reinterpret_cast<const Ipp16u*>(out565.data())[i];
    ASSERT_EQ(outBgr[i * 3 + 2] >> 3, p >> 11);
    ASSERT_EQ(outBgr[i * 3 + 1] >> 2, (p >> 5) & 63);
    ASSERT_EQ(outBgr[i * 3] >> 3, p & 31);
  }
}

TEST(ImagingTest, PacksChromaInTheOrderOfEachLayout) {
  // Two rows of two pixels: Y 10 20 / 30 40, Cb 50, Cr 60.
  Bytes y{10, 20, 30, 40}, u{50}, v{60};
  const Ipp8u* planes[3] = {y.data(), u.data(), v.data()};
  const int steps[3] = {2, 1, 1};
  // The single chroma pair is repeated in both output rows. YUY2 puts luma first and UYVY chroma
  // first. The NV12 route, with its interleaved chroma, and the swap from YUY2 must arrive at the
  // same bytes as the planar routes.
  Bytes yuy2(8), uyvy(8), fromNv12(8), swapped(8);
  ASSERT_EQ(ippStsNoErr, ippiYCbCr420ToYCbCr422_8u_P3C2R(planes, steps, yuy2.data(), 4, {2, 2}));
  EXPECT_EQ((Bytes{10, 50, 20, 60, 30, 50, 40, 60}), yuy2);
  ASSERT_EQ(ippStsNoErr, ippiYCbCr420ToCbYCr422_8u_P3C2R(planes, steps, uyvy.data(), 4, {2, 2}));
  EXPECT_EQ((Bytes{50, 10, 60, 20, 50, 30, 60, 40}), uyvy);
  Bytes cbcr{50, 60};
  ASSERT_EQ(ippStsNoErr, ippiNV12ToYCbCr422_8u_P2C2R(y.data(), 2, cbcr.data(), 2, fromNv12.data(), 4, {2, 2}));
  EXPECT_EQ(yuy2, fromNv12);
  ASSERT_EQ(ippStsNoErr, ippiYCbCr422ToCbYCr422_8u_C2R(yuy2.data(), 4, swapped.data(), 4, {2, 2}));
  EXPECT_EQ(uyvy, swapped);
}

TEST(ImagingTest, RejectsNullPlanesAndTooSmallRegions) {
  Bytes y(4), u(1), v(1), out(16);
  const Ipp8u* planes[3] = {y.data(), nullptr, v.data()};
  const int steps[3] = {2, 1, 1};
  EXPECT_EQ(ippStsNullPtrErr, ippiYUV420ToBGR_8u_P3C3R(planes, steps, out.data(), 6, {2, 2}));
  // The missing plane is restored first, so the next error can only come from the null
  // destination.
  planes[1] = u.data();
  EXPECT_EQ(ippStsNullPtrErr, ippiYUV420ToBGR_8u_P3C3R(planes, steps, nullptr, 6, {2, 2}));
  // A width of 1 cannot hold the pixel pair that shares a chroma sample.
  EXPECT_EQ(ippStsSizeErr, ippiYUV420ToBGR_8u_P3C3R(planes, steps, out.data(), 6, {1, 2}));
  EXPECT_EQ(ippStsNullPtrErr, ippiDeinterlaceFilterCAVT_8u_C1R(nullptr, 2, out.data(), 2, 100, {2, 8}));
  EXPECT_EQ(ippStsInterpolationErr, ippiResize_8u_C1R(y.data(), 2, {2, 2}, out.data(), 4, {4, 4}, 3));
}

TEST(ImagingTest, DeinterlaceReplacesOnlyCombedPixelsOfOddRows) {
  const int w = 4, h = 8;
  Bytes src(w * h), dst(w * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) src[r * w + x] = r % 2 ? (x < 2 ? 200 : 110) : 100;
  // With a threshold of 50, the 200s on odd rows are 100 away from the mean of the rows above and
  // below and get replaced, while the 110s are only 10 away and stay. The last row has no row
  // below it and keeps its values.
  ASSERT_EQ(ippStsNoErr, ippiDeinterlaceFilterCAVT_8u_C1R(src.data(), w, dst.data(), w, 50, {w, h}));
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      int want = src[r * w + x];
      if (r % 2 && r + 1 < h && x < 2) want = 100;  // 200 is 100 off the mean of its neighbours
      EXPECT_EQ(want, dst[r * w + x]) << x << "," << r;
    }
  // Odd heights and fields shorter than four rows are copied unchanged.
  for (int rows : {7, 6}) {
    // Six rows make two fields of three. The input still holds the combed left columns, so an
    // equal copy shows that the filter was skipped.
    Bytes out(w * rows);
    ASSERT_EQ(ippStsNoErr, ippiDeinterlaceFilterCAVT_8u_C1R(src.data(), w, out.data(), w, 50, {w, rows}));
    EXPECT_EQ(Bytes(src.begin(), src.begin() + w * rows), out) << rows << " rows";
  }
}

TEST(ImagingTest, ResizeKeepsFlatPicturesFlatAndAveragesWhenShrinking) {
  for (int mode : {IPPI_INTER_NN, IPPI_INTER_LINEAR, IPPI_INTER_SUPER, IPPI_INTER_CUBIC}) {
    for (int channels : {1, 3, 4}) {
      Bytes src(static_cast<std::size_t>(30) * channels * 20);
      // Each channel has its own flat value: 40, 90, 140 or 190. Any mixing of neighbouring
      // channels, or weights that do not add up to one, would change a byte.
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<Ipp8u>(40 + 50 * (i % channels));
      for (IppiSize to : {IppiSize{13, 7}, IppiSize{61, 45}}) {
        // The three extra bytes lie past the picture; the last one is checked for overruns.
        Bytes dst(static_cast<std::size_t>(to.width) * channels * to.height + 3, 0xEE);
        auto fn = channels == 1 ? ippiResize_8u_C1R : channels == 3 ? ippiResize_8u_C3R : ippiResize_8u_C4R;
        ASSERT_EQ(ippStsNoErr, fn(src.data(), 30 * channels, {30, 20}, dst.data(), to.width * channels, to, mode));
        for (std::size_t i = 0; i + 3 < dst.size(); ++i)
          ASSERT_EQ(40 + 50 * (i % channels), dst[i]) << "mode " << mode << ", " << channels << " channels";
        EXPECT_EQ(0xEE, dst.back());
      }
    }
  }
  // Halving with area averaging gives the mean of each 2x2 block.
  Bytes src{0, 2, 10, 20, 4, 6, 30, 40};
  Bytes dst(2);
  ASSERT_EQ(ippStsNoErr, ippiResize_8u_C1R(src.data(), 4, {4, 2}, dst.data(), 2, {2, 1}, IPPI_INTER_SUPER));
  EXPECT_EQ((Bytes{3, 25}), dst);
}

TEST(ImagingTest, LinearResizeToTheSameSizeCopiesExactly) {
  Bytes src(static_cast<std::size_t>(22) * 3 * 9);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<Ipp8u>(i * 37 % 256);
  // The 4:2:2 rows are also 66 bytes apart but hold only 32 pixels, or 64 bytes, so the last two
  // are padding and stay out of the comparison.
  Bytes c3(src.size()), yuy2(static_cast<std::size_t>(33) * 2 * 9);
  ASSERT_EQ(ippStsNoErr, ippiResize_8u_C3R(src.data(), 66, {22, 9}, c3.data(), 66, {22, 9}, IPPI_INTER_LINEAR));
  EXPECT_EQ(src, c3);
  ASSERT_EQ(ippStsNoErr, ippiResizeYUV422_8u_C2R(src.data(), 66, {32, 9}, yuy2.data(), 66, {32, 9}, IPPI_INTER_LINEAR));
  for (int y = 0; y < 9; ++y)
    EXPECT_EQ(Bytes(&src[y * 66], &src[y * 66] + 64), Bytes(&yuy2[y * 66], &yuy2[y * 66] + 64)) << "row " << y;
}

TEST(ImagingTest, Yuv422ResizeKeepsChromaWithItsLuma) {
  Bytes src(static_cast<std::size_t>(8) * 2 * 4);
  // One repeated pair with different luma, Cb and Cr values: blending between pairs changes
  // nothing, but blending a byte with its direct neighbour would.
  for (std::size_t i = 0; i < src.size(); i += 4) {
    src[i] = 100;
    src[i + 1] = 30;
    src[i + 2] = 100;
    src[i + 3] = 220;
  }
  Bytes dst(static_cast<std::size_t>(14) * 2 * 6);
  ASSERT_EQ(ippStsNoErr, ippiResizeYUV422_8u_C2R(src.data(), 16, {8, 4}, dst.data(), 28, {14, 6}, IPPI_INTER_LINEAR));
  for (std::size_t i = 0; i < dst.size(); i += 4) ASSERT_EQ((Bytes{100, 30, 100, 220}), Bytes(&dst[i], &dst[i] + 4));
  // An odd destination width would split a pixel pair, so it is refused.
  EXPECT_EQ(ippStsSizeErr, ippiResizeYUV422_8u_C2R(src.data(), 16, {8, 4}, dst.data(), 28, {13, 6}, IPPI_INTER_LINEAR));
}

// Nearest scaling takes every byte from the source pixel (a luma byte) or
// pixel pair (a chroma byte) whose centre is nearest, the rule of
// NearestMap.h, whether it shrinks, grows or keeps a side, and leaves the
// padding past each destination row alone.
TEST(ImagingTest, NearestResizeTakesEachByteFromTheNearestSource) {
  const struct {
    // The sizes cover an even halving, an unchanged size, growth on both sides, and a width that
    // shrinks while the height grows.
    int sw, sh, dw, dh;
  } sizes[] = {{704, 576, 352, 288}, {704, 576, 704, 576}, {10, 7, 32, 15}, {96, 33, 34, 100}};
  for (const auto& z : sizes) {
    SCOPED_TRACE(std::to_string(z.sw) + "x" + std::to_string(z.sh) + " to " + std::to_string(z.dw) + "x" +
                 std::to_string(z.dh));
    // Rows are long enough for three bytes per pixel, so the same random bytes serve as YUY2 input
    // and as RGB input.
    const int sStep = z.sw * 3 + 5, dStep = z.dw * 3 + 7;
    Bytes src(static_cast<std::size_t>(sStep) * z.sh);
    std::mt19937 rng(z.sw * 31 + z.dh);
    for (auto& b : src) b = static_cast<Ipp8u>(rng());
    // Integer form of the destination centre (i + 0.5) * srcLen / dst, rounded down. From 10 to 32
    // pixels, index 7 gives 15 * 10 / 64 = 2.
    const auto nearest = [](int i, int dst, int srcLen) { return static_cast<int>((2LL * i + 1) * srcLen / (2LL * dst)); };

    Bytes yuy2(static_cast<std::size_t>(dStep) * z.dh, 0xEE);
    ASSERT_EQ(ippStsNoErr, ippiResizeYUV422_8u_C2R(src.data(), sStep, {z.sw, z.sh}, yuy2.data(), dStep, {z.dw, z.dh},
                                                   IPPI_INTER_NN));
    Bytes rgb(yuy2.size(), 0xEE);
    ASSERT_EQ(ippStsNoErr,
              ippiResize_8u_C3R(src.data(), sStep, {z.sw, z.sh}, rgb.data(), dStep, {z.dw, z.dh}, IPPI_INTER_NN));
    for (int y = 0; y < z.dh; ++y) {
      const Ipp8u* in = &src[static_cast<std::size_t>(nearest(y, z.dh, z.sh)) * sStep];
      const Ipp8u* out = &yuy2[static_cast<std::size_t>(y) * dStep];
      for (int i = 0; i < 2 * z.dw; ++i) {
        // Even bytes are luma and follow their own pixel; odd bytes are chroma and follow the
        // pair, with i % 4 choosing Cb or Cr. Going from 10 to 32 pixels, byte 14 is the luma of
        // pixel 7 and comes from byte 4, while byte 15 is the Cr of pair 3, taken from source pair
        // 7 * 5 / 32 = 1, so byte 7.
        const int from = i % 2 == 0 ? 2 * nearest(i / 2, z.dw, z.sw) : 4 * nearest(i / 4, z.dw / 2, z.sw / 2) + i % 4;
        ASSERT_EQ(in[from], out[i]) << "YUY2 row " << y << " byte " << i;
      }
      const Ipp8u* outRgb = &rgb[static_cast<std::size_t>(y) * dStep];
      for (int i = 0; i < 3 * z.dw; ++i)
        ASSERT_EQ(in[3 * nearest(i / 3, z.dw, z.sw) + i % 3], outRgb[i]) << "RGB row " << y << " byte " << i;
      // Both outputs share the wider RGB step, so the padding of a YUY2 row begins at 2 * dw and
      // that of an RGB row at 3 * dw.
      ASSERT_EQ(0xEE, out[2 * z.dw]);
      ASSERT_EQ(0xEE, outRgb[3 * z.dw]);
    }
  }
}

}  // namespace
}  // namespace ks::ipp
