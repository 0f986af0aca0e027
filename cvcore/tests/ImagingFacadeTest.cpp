// The imaging facade against small hand-computed cases: each kernel of the
// vision units' hot path, the borders the region kernels keep, the
// variants each operation knows and ignores, and the WARN line and false
// result of every failure. Images are exact-size vectors with steps wider
// than their rows, so the sanitizers see any access outside them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cvcore/bkgnd/Wtk_IppBkgndModel.h"
#include "cvcore/geometry/IppConnectedComp.h"
#include "cvcore/imaging/Interpolation.h"
#include "cvcore/imaging/Wtk_IppFunctions.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::kWarn;

// The tests share this one instance, so state kept inside it, such as the background models held
// by name, carries over from one test to the next unless it is released.
Wtk_IppFunctions& ipp() { return Wtk_IppFunctions::instance(); }

// A plane of `w` x `h` pixels of `pixel` bytes with `pad` spare bytes a row,
// filled from `rows` (one string of values per row) or with `fill`.
struct Plane {
  // The step is in bytes and includes the spare ones: 3 pixels of 2 bytes with 4 spare bytes give
  // 10.
  int w, h, pixel, step;
  std::vector<std::uint8_t> bytes;
  // The product is held at zero or more before the cast, since a negative value would turn into a
  // huge vector size.
  Plane(int width, int height, int pixelBytes = 1, int pad = 3, std::uint8_t fill = 0)
      : w(width), h(height), pixel(pixelBytes), step(width * pixelBytes + pad),
        bytes(static_cast<std::size_t>(std::max(0, step * height)), fill) {}
  // The rows list bytes, not pixels, so the width is the length of the first row divided by the
  // pixel size: 9 values at 3 bytes make 3 pixels. Rows should be equally long, because only the
  // first one is measured.
  Plane(std::initializer_list<std::vector<int>> rows, int pixelBytes = 1)
      : Plane(static_cast<int>(rows.begin()->size()) / pixelBytes, static_cast<int>(rows.size()), pixelBytes) {
    int y = 0;
    for (const auto& r : rows) {
      for (std::size_t i = 0; i < r.size(); ++i) at(y, static_cast<int>(i)) = static_cast<std::uint8_t>(r[i]);
      ++y;
    }
  }
  // The second index counts bytes within the row. For pixels of several bytes the caller
  // multiplies: green of column xx is at 3 * xx + 1.
  std::uint8_t& at(int y, int byte) { return bytes[static_cast<std::size_t>(y) * step + byte]; }
  std::uint8_t* data() { return bytes.data(); }
  // The spare bytes at the end are left out, so expected rows list only pixel bytes.
  std::vector<int> row(int y) {
    std::vector<int> r;
    for (int i = 0; i < w * pixel; ++i) r.push_back(at(y, i));
    return r;
  }
};

// Width and height come from the source alone, and a plane that is not passed leaves its fields as
// the block initialises them. Regions, values and parameters are set by each test. The block holds
// plain pointers into the planes, so they must outlive it.
Wtk_IppImageBlock block(Plane* src, Plane* dst = nullptr, Plane* aux = nullptr) {
  Wtk_IppImageBlock b;
  if (src) b.src = src->data(), b.srcStep = src->step, b.width = src->w, b.height = src->h;
  if (dst) b.dst = dst->data(), b.dstStep = dst->step;
  if (aux) b.aux = aux->data(), b.auxStep = aux->step;
  return b;
}

// The 4 x 2 region shrinks to 2 x 2, a factor of 0.5 across and 1 down. Columns 0 and 1 therefore
// read region columns 0 and 2, giving 21 and 23. The last two columns of the target lie outside
// its region and must stay 0.
TEST(ImagingFacade, NearestResizeTakesTheFloorOfThePositionOverTheFactor) {
  Plane src({{10, 11, 12, 13, 14, 15}, {20, 21, 22, 23, 24, 25}, {30, 31, 32, 33, 34, 35}});
  Plane dst(4, 2);
  Wtk_IppImageBlock b = block(&src, &dst);
  // The size of the whole source picture is given separately from the region, which has to lie
  // inside it.
  b.srcWidth = 6, b.srcHeight = 3;
  b.srcRoi = {1, 1, 4, 2};  // 21..24 and 31..34
  b.dstRoi = {0, 0, 2, 2};
  ASSERT_TRUE(ipp().resize(b, kIppiMod_C1, 1));
  EXPECT_EQ(dst.row(0), (std::vector<int>{21, 23, 0, 0}));
  EXPECT_EQ(dst.row(1), (std::vector<int>{31, 33, 0, 0}));

  // Growing repeats pixels: x 0, 0, 1, 1, 2, 2 of a three-pixel row.
  Plane three({{1, 2, 3, 4, 5, 6, 7, 8, 9}}, 3);
  Plane six(6, 1, 3);
  b = block(&three, &six);
  b.srcWidth = 3, b.srcHeight = 1, b.srcRoi = {0, 0, 3, 1}, b.dstRoi = {0, 0, 6, 1};
  ASSERT_TRUE(ipp().resize(b, kIppiMod_C3, 1));
  EXPECT_EQ(six.row(0), (std::vector<int>{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8, 9, 7, 8, 9}));
}

TEST(ImagingFacade, NearestYuy2ResizeKeepsEachChromaPairWithItsLuma) {
  // Four pixels: Y0 U0 Y1 V0 Y2 U1 Y3 V1, halved to one pair.
  Plane src({{10, 100, 11, 200, 12, 101, 13, 201}}, 2);
  Plane dst(2, 1, 2);
  Wtk_IppImageBlock b = block(&src, &dst);
  b.srcWidth = 4, b.srcHeight = 1, b.srcRoi = {0, 0, 4, 1}, b.dstRoi = {0, 0, 2, 1};
  ASSERT_TRUE(ipp().resize(b, kIppiMod_YUV422, 1));
  // The lumas come from source pixels 0 and 2, but both chroma bytes come from the first source
  // pair. V is therefore 200 and not 201, which belongs to the pair of pixel 2.
  EXPECT_EQ(dst.row(0), (std::vector<int>{10, 100, 12, 200}));
}

TEST(ImagingFacade, Yuv422SplitsIntoFullAndHalfWidthPlanes) {
  Plane src({{10, 100, 11, 200, 12, 101, 13, 201}, {20, 102, 21, 202, 22, 103, 23, 203}}, 2);
  Plane y(4, 2), u(2, 2), v(2, 2);
  Wtk_IppImageBlock b = block(&src);
  b.srcRoi = {0, 0, 4, 2};
  // The results leave through the three plane pointers in the order Y, U, V, each with its own
  // step, which is why the block has no target plane.
  b.planes[0] = y.data(), b.planes[1] = u.data(), b.planes[2] = v.data();
  b.planeSteps[0] = y.step, b.planeSteps[1] = u.step, b.planeSteps[2] = v.step;
  ASSERT_TRUE(ipp().yuv422ToPlanar(b));
  EXPECT_EQ(y.row(1), (std::vector<int>{20, 21, 22, 23}));
  EXPECT_EQ(u.row(0), (std::vector<int>{100, 101}));
  EXPECT_EQ(v.row(1), (std::vector<int>{202, 203}));
  b.srcRoi = {0, 0, 3, 2};  // odd widths have no whole pairs: false, no log
  test::LogCapture log;
  EXPECT_FALSE(ipp().yuv422ToPlanar(b));
  EXPECT_EQ(log.count(kWarn, ""), 0);
}

// Red changes only across and green only down, so each axis has one contributing channel and the
// expected lengths are whole numbers: 60, 80, 100 inside and 30, 40, 50 at the corner.
TEST(ImagingFacade, ColourGradientIsTheL2NormOfTheChannelDifferences) {
  // Red rises by 30 per column, green by 40 per row, blue is flat: at the
  // centre gx = 60 (red), gy = 80 (green) -> sqrt(60² + 80²) = 100.
  Plane src(3, 3, 3);
  for (int yy = 0; yy < 3; ++yy)
    for (int xx = 0; xx < 3; ++xx) {
      src.at(yy, 3 * xx) = static_cast<std::uint8_t>(30 * xx);
      src.at(yy, 3 * xx + 1) = static_cast<std::uint8_t>(40 * yy);
      src.at(yy, 3 * xx + 2) = 7;
    }
  Plane dst(3, 3);
  ASSERT_TRUE(ipp().gradientColorToGray(block(&src, &dst)));
  EXPECT_EQ(dst.at(1, 1), 100);
  // At a corner the edge pixel repeats: gx = 30, gy = 40 -> 50.
  EXPECT_EQ(dst.at(0, 0), 50);
}

TEST(ImagingFacade, RegionFiltersChangeOnlyTheInnerRegion) {
  Plane img({{9, 9, 9, 9}, {9, 0, 18, 9}, {9, 27, 36, 9}, {9, 9, 9, 9}});
  ASSERT_TRUE(ipp().filterBox(block(&img)));
  // (9·5 + 0 + 18 + 27 + 36) / 9 = 14; the others likewise, rounded.
  EXPECT_EQ(img.row(0), (std::vector<int>{9, 9, 9, 9}));
  // Each of the four windows covers the whole 2 x 2 centre and five 9s, so each sum is 126. The
  // filter works in place but must read the original pixels: if the second pixel saw the first
  // one's new 14 instead of 0, it would come to 140 / 9, about 16.
  EXPECT_EQ(img.row(1), (std::vector<int>{9, 14, 14, 9}));
  EXPECT_EQ(img.row(2), (std::vector<int>{9, 14, 14, 9}));

  Plane spot(5, 5);
  spot.at(2, 2) = 200;
  // The single bright pixel grows to the 3 x 3 inner region.
  ASSERT_TRUE(ipp().dilate(block(&spot)));
  for (int yy = 0; yy < 5; ++yy)
    for (int xx = 0; xx < 5; ++xx) {
      const bool inner = yy >= 1 && yy <= 3 && xx >= 1 && xx <= 3;
      EXPECT_EQ(spot.at(yy, xx), inner ? 200 : 0) << xx << "," << yy;
    }
  // The erosion starts from the dilated plane. The centre has 200 all around it and survives,
  // while (1,1) has a 0 beside it and falls back. Eroding first would have wiped out the lone
  // pixel.
  ASSERT_TRUE(ipp().erode(block(&spot)));
  EXPECT_EQ(spot.at(2, 2), 200);
  EXPECT_EQ(spot.at(1, 1), 0);

  // A one-pixel hole closes; the two-pixel border stays as it was.
  Plane hole(7, 7, 1, 3, 255);
  // One hole lies inside the region that is processed and two lie in the border. Only the first
  // may be filled.
  hole.at(3, 3) = 0;
  hole.at(0, 0) = 0;
  hole.at(1, 1) = 0;
  ASSERT_TRUE(ipp().macroClose(block(&hole)));
  EXPECT_EQ(hole.at(3, 3), 255);
  EXPECT_EQ(hole.at(0, 0), 0);
  EXPECT_EQ(hole.at(1, 1), 0);
  // This call starts from the plane that is already closed, so the hole still open at (1,1) is
  // what shows that the double closing respects the border too.
  ASSERT_TRUE(ipp().macroCloseTwice(block(&hole)));
  EXPECT_EQ(hole.at(1, 1), 0);
}

TEST(ImagingFacade, CannyFindsOneEdgeAcrossAStep) {
  Plane img(10, 8);
  for (int yy = 0; yy < 8; ++yy)
    for (int xx = 5; xx < 10; ++xx) img.at(yy, xx) = 200;
  // The target starts at 7, a value the detector does not produce, so a pixel written as 0 can be
  // told from one never written.
  Plane edges(10, 8, 1, 3, 7);
  Wtk_IppImageBlock b = block(&img, &edges);
  b.param1 = 16, b.param2 = 64;
  ASSERT_TRUE(ipp().canny(b));
  // -1 means no edge seen yet. The step lies between columns 4 and 5 and either may carry the
  // edge, but the first row decides and the others must agree with it.
  int column = -1;
  for (int yy = 1; yy < 7; ++yy) {
    int found = 0;
    for (int xx = 1; xx < 9; ++xx)
      if (edges.at(yy, xx) == 255) {
        ++found;
        EXPECT_TRUE(xx == 4 || xx == 5) << xx;
        if (column < 0) column = xx;
        EXPECT_EQ(xx, column);
      } else {
        EXPECT_EQ(edges.at(yy, xx), 0);
      }
    EXPECT_EQ(found, 1) << "row " << yy;
  }
  EXPECT_EQ(edges.at(0, 4), 7);  // the border is not written
}

// The deviation divides by the number of pixels, not by one less: (9 + 1 + 1 + 9) / 4 = 5, hence
// the root of 5.
TEST(ImagingFacade, StatisticsAndArithmetic) {
  Plane img({{0, 2}, {4, 6}});
  double mean = 0, deviation = 0;
  ASSERT_TRUE(ipp().meanStdDev(block(&img), mean, deviation));
  EXPECT_DOUBLE_EQ(mean, 3);
  EXPECT_NEAR(deviation, std::sqrt(5.0), 1e-12);

  Plane a({{200, 50, 7}}), d({{100, 100, 7}}), diff(3, 1);
  // The second operand goes in as the target plane and the result comes out in the auxiliary
  // plane, so neither input is changed and both can be used again below.
  ASSERT_TRUE(ipp().absDiff(block(&a, &d, &diff)));
  EXPECT_EQ(diff.row(0), (std::vector<int>{100, 50, 0}));
  // The source is added onto the target and held at 255: 200 + 100 gives 255, 50 + 100 gives 150.
  ASSERT_TRUE(ipp().add(block(&a, &d), kIppiMod_C1Sfs));
  EXPECT_EQ(d.row(0), (std::vector<int>{255, 150, 14}));
  // The target now holds 255, 150 and 14, each more than the pixel it is taken from, so every
  // difference is held at 0 instead of wrapping round.
  ASSERT_TRUE(ipp().sub(block(&d, &a), kIppiMod_C1Sfs));  // a -= d
  EXPECT_EQ(a.row(0), (std::vector<int>{0, 0, 0}));

  Plane copy(3, 1);
  ASSERT_TRUE(ipp().copy(block(&d, &copy), kIppiMod_C1));
  EXPECT_EQ(copy.row(0), d.row(0));
}

// The new value is (1 - weight) x old + weight x source. With weight 0.25 and 100 stored, a source
// of 200 gives 75 + 50 = 125 and a source of 10 gives 75 + 2.5 = 77.5.
TEST(ImagingFacade, WeightedAccumulationIntoFloats) {
  Plane src({{200, 10, 20}});
  std::vector<float> acc = {100, 100, 100};
  Wtk_IppImageBlock b = block(&src);
  // The float target travels through the byte pointer of the block, so its step is in bytes as
  // well: three floats make 12.
  b.dst = reinterpret_cast<std::uint8_t*>(acc.data());
  b.dstStep = 3 * sizeof(float);
  b.param1 = 0.25f;
  ASSERT_TRUE(ipp().addWeighted(b, false));
  EXPECT_FLOAT_EQ(acc[0], 125);
  EXPECT_FLOAT_EQ(acc[1], 77.5f);
  // Accumulation overwrites its target, so the stored values are put back before the next
  // operation.
  acc = {100, 100, 100};
  ASSERT_TRUE(ipp().addSquareWeighted(b, false));
  EXPECT_FLOAT_EQ(acc[1], 100);  // 75 + 0.25 · 100
  EXPECT_FLOAT_EQ(acc[2], 175);  // 75 + 0.25 · 400
  // Masked: only where the mask is set.
  Plane mask({{0, 1, 0}});
  acc = {100, 100, 100};
  b.aux = mask.data(), b.auxStep = mask.step;
  // The one masked pixel has source 10, and 75 + 0.25 x 100 is 100 again. The check is therefore
  // about its neighbours, which would be 10075 and 175 without the mask. It also leaves 100
  // everywhere for the call that follows.
  ASSERT_TRUE(ipp().addSquareWeighted(b, true));
  EXPECT_EQ(acc, (std::vector<float>{100, 100, 100}));
  ASSERT_TRUE(ipp().addWeighted(b, true));
  EXPECT_EQ(acc, (std::vector<float>{100, 77.5f, 100}));
}

// Any mask byte other than zero selects its pixel; 9 works like 1. The mask has one byte per
// pixel, whatever the pixel size of the target.
TEST(ImagingFacade, MaskedSetsOfColourAndLuma) {
  Plane rgb(2, 1, 3), mask({{0, 9}});
  Wtk_IppImageBlock b = block(&rgb, &rgb, &mask);
  b.value[0] = 1, b.value[1] = 2, b.value[2] = 3;
  ASSERT_TRUE(ipp().set(b, kIppiMod_C3MR));
  EXPECT_EQ(rgb.row(0), (std::vector<int>{0, 0, 0, 1, 2, 3}));

  Plane yuy2({{10, 128, 11, 128}}, 2);
  b = block(&yuy2, &yuy2, &mask);
  // Only the luma byte of the selected pixel is replaced; its chroma byte, shared with the
  // neighbour, stays 128.
  b.value[0] = 235;
  ASSERT_TRUE(ipp().set(b, kIppiMod_LumaMR));
  EXPECT_EQ(yuy2.row(0), (std::vector<int>{10, 128, 235, 128}));

  Plane word(1, 1, 2), one({{1}});
  b = block(&word, &word, &one);
  // The first value is the high byte and the second the low byte of the 16-bit pixel. The result
  // is copied into a real 16-bit variable, so the check does not depend on how the machine orders
  // bytes.
  b.value[0] = 0x12, b.value[1] = 0x34;
  ASSERT_TRUE(ipp().set(b, kIppiMod_16uC1MR));
  std::uint16_t v;
  std::memcpy(&v, word.data(), 2);
  EXPECT_EQ(v, 0x1234);
}

// The seed is passed as the corner of the source region, here column 0 of row 1, and the fill
// value as the first value. The shape has 1 + 1 + 3 + 1 = 6 pixels in a box of 3 x 4, so area and
// box cannot be mistaken for each other. It extends above the seed as well as below.
TEST(ImagingFacade, FloodFillReportsTheAreaAndBoxOfAnLShape) {
  Plane img({{5, 0, 0, 0}, {5, 0, 0, 0}, {5, 5, 5, 0}, {0, 0, 5, 0}});
  Wtk_IppImageBlock b = block(&img);
  b.srcRoi.x = 0, b.srcRoi.y = 1;
  b.value[0] = 9;
  IppConnectedComp comp;
  ASSERT_TRUE(ipp().floodFill(b, comp));
  EXPECT_EQ(comp.area, 6);
  EXPECT_EQ(comp.x, 0);
  EXPECT_EQ(comp.y, 0);
  EXPECT_EQ(comp.width, 3);
  EXPECT_EQ(comp.height, 4);
  EXPECT_EQ(img.row(3), (std::vector<int>{0, 0, 9, 0}));
  EXPECT_EQ(img.row(0), (std::vector<int>{9, 0, 0, 0}));
}

TEST(ImagingFacade, DirectionalGradientSignsAndTheLaplaceBorder) {
  // A ramp rising to the right by 10 and downward by 1.
  Plane img(3, 3);
  for (int yy = 0; yy < 3; ++yy)
    for (int xx = 0; xx < 3; ++xx) img.at(yy, xx) = static_cast<std::uint8_t>(10 * xx + yy);
  // Four spare bytes keep the step even: 3 x 2 + 4 = 10. The plane below with three gets 9.
  Plane horiz(3, 3, 2, 4), vert(3, 3, 2, 4);
  ASSERT_TRUE(ipp().macroDirectionalGrad(block(&img, &horiz, &vert)));
  // 16-bit rows must start on 16-bit boundaries: an odd step is refused.
  Plane odd(3, 3, 2, 3);
  EXPECT_FALSE(ipp().macroDirectionalGrad(block(&img, &odd, &vert)));
  std::int16_t h, v;
  // Byte 2 of the row is where the 16-bit pixel of column 1 starts, so both values are read at the
  // centre. The refused call above must not have disturbed them.
  std::memcpy(&h, &horiz.at(1, 2), 2);
  std::memcpy(&v, &vert.at(1, 2), 2);
  EXPECT_EQ(h, 8);    // below minus above, weights 1 2 1: 4 · 2
  EXPECT_EQ(v, -80);  // left minus right: 4 · -20

  Plane flat(4, 4, 1, 3, 50);
  flat.at(1, 1) = 60;
  // Filling with 77 shows that this filter clears the border to 0, whereas the edge detector
  // leaves it unwritten.
  Plane out(4, 4, 1, 3, 77);
  ASSERT_TRUE(ipp().filterLaplace(block(&flat, &out)));
  EXPECT_EQ(out.row(0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(out.at(1, 1), 80);  // 8 · 60 − 8 · 50
  EXPECT_EQ(out.at(2, 2), 0);   // 8 · 50 − (7 · 50 + 60) < 0, saturated
}

TEST(ImagingFacade, ThresholdComparisons) {
  struct Row {
    const char* comparison;
    std::vector<int> expected;
  };
  // With 50 as the limit, LT replaces the pixels below it and GT those above it, and 50 itself
  // stays in both. A name that is not known, such as "xx", works like GT.
  const Row rows[] = {{"LT", {9, 9, 50, 60}}, {"GT", {10, 40, 50, 9}}, {"", {10, 40, 50, 9}},
                      {"xx", {10, 40, 50, 9}}, {"LTGT", {1, 40, 50, 2}}};
  for (const Row& r : rows) {
    // The threshold is applied in place, so every comparison needs a new image.
    Plane img({{10, 40, 50, 60}});
    Wtk_IppImageBlock b = block(&img);
    if (std::string(r.comparison) == "LTGT")
      b.value[0] = 20, b.value[1] = 1, b.value[2] = 55, b.value[3] = 2;
    else
      b.value[0] = 50, b.value[1] = 9;
    ASSERT_TRUE(ipp().threshold(b, r.comparison)) << r.comparison;
    EXPECT_EQ(img.row(0), r.expected) << r.comparison;
  }
  test::LogCapture log;
  Plane img({{10, 40}});
  Wtk_IppImageBlock b = block(&img);
  // The lower limit 30 is above the upper limit 20. Such a pair is refused before any pixel is
  // changed.
  b.value[0] = 30, b.value[2] = 20;
  EXPECT_FALSE(ipp().threshold(b, "LTGT"));
  EXPECT_TRUE(log.contains(kWarn, "ippiThreshold() error strc.value[2]>=strc.value[0] && "
                                  "\"ippiThreshold_LTValGTVal_8u_C1IR() failed\""));
  EXPECT_EQ(img.row(0), (std::vector<int>{10, 40}));
}

TEST(ImagingFacade, VariantsAnOperationDoesNotKnow) {
  test::LogCapture log;
  Plane a({{1, 2}}), b2({{3, 4}});
  Wtk_IppImageBlock b = block(&a, &b2, &a);
  b.srcWidth = 2, b.srcHeight = 1;
  // One number belongs to no named variant and the other is a named one these operations do not
  // handle. Both must be ignored: the result is true and the pixels stay as they were.
  for (IppiMod unknown : {IppiMod(99), kIppiMod_C1Other}) {
    EXPECT_TRUE(ipp().copy(b, unknown));
    EXPECT_TRUE(ipp().set(b, unknown));
    EXPECT_TRUE(ipp().add(b, unknown));
    EXPECT_TRUE(ipp().addSquare(b, unknown));
    EXPECT_TRUE(ipp().rgbToGray(b, unknown));
    EXPECT_TRUE(ipp().resize(b, unknown, 1));
    EXPECT_TRUE(ipp().min(b, unknown));
    EXPECT_TRUE(ipp().max(b, unknown));
  }
  EXPECT_EQ(a.row(0), (std::vector<int>{1, 2}));
  EXPECT_EQ(b2.row(0), (std::vector<int>{3, 4}));
  EXPECT_EQ(log.count(kWarn, ""), 0);

  // The two operations here do speak up: subtraction warns but still returns true, while alpha
  // composition warns and returns false. They come after the check for a silent log because the
  // capture keeps collecting.
  EXPECT_TRUE(ipp().sub(b, kIppiMod_8u32f));
  EXPECT_TRUE(log.contains(kWarn, "ippiSub: mod not supported"));
  EXPECT_FALSE(ipp().alphaCompC(b, kIppiMod_C4));
  EXPECT_TRUE(log.contains(kWarn, "ippiAlphaCompC() error 0 && \"unsupported IppiMod\" code:"));

  // The minimum and maximum come back in the first value of the block itself, not in a picture.
  ASSERT_TRUE(ipp().min(b, kIppiMod_C1));
  EXPECT_EQ(b.value[0], 1);
  ASSERT_TRUE(ipp().max(b, kIppiMod_C1));
  EXPECT_EQ(b.value[0], 2);
}

// For the light blue, saturation is (255 - 128) / 255 of the full 255, which is 127. A hue of 240
// degrees is scaled to bytes as 240 / 360 x 255 = 170.
TEST(ImagingFacade, HueOrSaturationAndTheMirrorAxes) {
  Plane red({{255, 0, 0, 128, 128, 255}}, 3);  // pure red; a light blue
  Plane out(2, 1);
  ASSERT_TRUE(ipp().rgbToHsvGray(block(&red, &out), "S"));
  EXPECT_EQ(out.row(0), (std::vector<int>{255, 127}));
  // Only a capital "S" selects saturation; the lower-case letter already gives hue.
  for (const char* hue : {"s", "H", ""}) {
    ASSERT_TRUE(ipp().rgbToHsvGray(block(&red, &out), hue));
    EXPECT_EQ(out.row(0), (std::vector<int>{0, 170})) << hue;  // 0 and 240 degrees
  }

  for (IppiMod mod : {kIppiMod_MirrorHorizontal, IppiMod(0), kIppiMod_MirrorVertical, kIppiMod_MirrorBoth}) {
    Plane img({{1, 1, 1, 1, 2, 2, 2, 2}, {3, 3, 3, 3, 4, 4, 4, 4}}, 4);
    ASSERT_TRUE(ipp().mirror(block(&img), mod));
    const int first = img.at(0, 0);
    // The names refer to the axis: mirroring about the horizontal one swaps the rows, bringing 3
    // to the top left, and about the vertical one swaps the columns, bringing 2. Variant 0 acts
    // like the horizontal one.
    EXPECT_EQ(first, mod == kIppiMod_MirrorVertical ? 2 : mod == kIppiMod_MirrorBoth ? 4 : 3) << mod;
  }
}

TEST(ImagingFacade, FailuresAreLoggedWithTheirPrefixAndCode) {
  test::LogCapture log;
  // Images of size 0 or 1 leave no inner region.
  for (int side : {0, 1, 2}) {
    // A side of 2 fails as well, since a border of one pixel on each side uses it up.
    Plane img(side, side);
    Wtk_IppImageBlock b = block(&img, &img);
    b.width = b.height = side;
    EXPECT_FALSE(ipp().filterBox(b)) << side;
    EXPECT_FALSE(ipp().erode(b)) << side;
    EXPECT_FALSE(ipp().canny(b)) << side;
    EXPECT_FALSE(ipp().filterMedian(b)) << side;
    EXPECT_FALSE(ipp().macroClose(b)) << side;
  }
  EXPECT_TRUE(log.contains(kWarn, "ippiFilterBox() error status==ippStsNoErr && \"ippiFilterBox_8u_C1IR() failed\" code:-6"));
  EXPECT_TRUE(log.contains(kWarn, "macroClose() error status==ippStsNoErr && \"ippiDilate3x3_8u_C1IR() failed\" code:"));
  // The plane still has its spare bytes, so the pointers refer to real memory and it is the width
  // of 0 that makes the copy fail.
  Plane none(0, 2);  // no columns
  Wtk_IppImageBlock b = block(&none, &none);
  EXPECT_FALSE(ipp().copy(b, kIppiMod_C1));
  // The text is matched with its exact spacing, which differs between operations: two blanks stand
  // before "code:" here and one in the box filter's line.
  EXPECT_TRUE(log.contains(kWarn, "ippiCopy() error status==ippStsNoErr && \"ippiCopy_8u_C1R() failed\"  code: -6"));
  EXPECT_FALSE(ipp().absDiff(b));
  EXPECT_TRUE(log.contains(kWarn, "ippiAbsDiff() error status==ippStsNoErr && \"ippiAbsDiff_8u_C1R() failed\""));
}

TEST(ImagingFacade, RegionsOutsideThePictureAreRefused) {
  test::LogCapture log;
  Plane src(8, 8), dst(4, 4);
  Wtk_IppImageBlock b = block(&src, &dst);
  b.srcWidth = 8, b.srcHeight = 8;
  b.dstRoi = {0, 0, 4, 4};
  // The first region runs to column 10 of 8, the second starts above the picture and the third has
  // no width. The target region is valid throughout, so only the source region can cause the
  // refusal.
  for (Wtk_IppRect outside : {Wtk_IppRect{6, 0, 4, 4}, Wtk_IppRect{0, -1, 4, 4}, Wtk_IppRect{0, 0, 0, 4}}) {
    b.srcRoi = outside;
    EXPECT_FALSE(ipp().resize(b, kIppiMod_C1, 1));
  }
  EXPECT_TRUE(log.contains(kWarn, "resize() error status==ippStsNoErr && \"ippiResize_8u_C1R() failed\" code:"));
  IppConnectedComp comp;
  // Columns run from 0 to 7, so 8 is the first one outside. The next seed lies just outside on the
  // left.
  b.srcRoi = {8, 0, 0, 0};  // the seed
  EXPECT_FALSE(ipp().floodFill(b, comp));
  b.srcRoi = {-1, 3, 0, 0};
  EXPECT_FALSE(ipp().floodFill(b, comp));
  EXPECT_EQ(comp.area, 0);
}

TEST(ImagingFacade, UnknownInterpolationFallsBackToNearestWithAWarning) {
  // 8 is the kernels' area averaging, which no caller names by number.
  for (int code : {3, 8, 0}) {
    // A new capture for each code makes sure that every one of them gives its own warning.
    test::LogCapture log;
    Plane src({{10, 20, 30, 40}}), dst(2, 1);
    Wtk_IppImageBlock b = block(&src, &dst);
    b.srcWidth = 4, b.srcHeight = 1, b.srcRoi = {0, 0, 4, 1}, b.dstRoi = {0, 0, 2, 1};
    ASSERT_TRUE(ipp().resize(b, kIppiMod_C1, code));
    EXPECT_EQ(dst.row(0), (std::vector<int>{10, 30})) << code;
    EXPECT_TRUE(log.contains(kWarn, "interpolation " + std::to_string(code) + " not supported")) << code;
  }
  for (int code : {1, 2, 4}) {
    test::LogCapture log;
    // The codes that are supported come back unchanged and without a warning.
    EXPECT_EQ(interpolationOrNearest(code, "test"), code);
    EXPECT_FALSE(log.contains(kWarn, "not supported")) << code;
  }
}

TEST(ImagingFacade, StagedFiltersAddressRowsByTheirStep) {
  // A step far wider than the row: the staging buffer must hold every row
  // the step addresses (a buffer of width x height bytes would not).
  Plane img(6, 6, 1, 250, 40);
  img.at(3, 3) = 220;
  // The single outlier is outvoted by its neighbours, which leaves a flat image of 40 for the
  // filters that follow.
  ASSERT_TRUE(ipp().filterMedian(block(&img)));
  EXPECT_EQ(img.at(3, 3), 40);
  ASSERT_TRUE(ipp().filterGauss(block(&img)));
  Plane out(6, 6, 1, 250);
  ASSERT_TRUE(ipp().filterLaplace(block(&img, &out)));
  // All three channels are equal, so this is a grey picture and its saturation is 0.
  Plane rgb(6, 6, 3, 250, 90), hue(6, 6);
  ASSERT_TRUE(ipp().rgbToHsvGray(block(&rgb, &hue), "S"));
  EXPECT_EQ(hue.at(5, 5), 0);
  std::vector<float> acc(static_cast<std::size_t>(6 * 6), 0.f);
  Wtk_IppImageBlock b = block(&img);
  b.dst = reinterpret_cast<std::uint8_t*>(acc.data()), b.dstStep = 6 * sizeof(float), b.param1 = 0.5f;
  ASSERT_TRUE(ipp().addSquareWeighted(b, false));
  // Half of 40 squared: 0 + 0.5 x 1600 = 800.
  EXPECT_FLOAT_EQ(acc[0], 800);
}

// The same name must give the same model until it is released, and another name another model.
// Releasing a name that was never used has to pass without effect.
TEST(ImagingFacade, BackgroundModelsByName) {
  Wtk_IppBkgndModel* first = ipp().bkgndModel("unit-a");
  EXPECT_EQ(ipp().bkgndModel("unit-a"), first);
  EXPECT_NE(ipp().bkgndModel("unit-b"), first);
  Plane img(4, 4, 1, 0, 30);
  Wtk_IppBkgndParams params;
  params.kind = kBkgndHistogramModel;
  params.image = img.data(), params.step = img.step, params.width = 4, params.height = 4;
  ASSERT_EQ(first->init(params), 0);
  ipp().releaseBkgndModel("unit-a");
  ipp().releaseBkgndModel("no-such-model");
  // The new pointer is not compared with the first one, because the allocator may hand out the
  // same address again. A successful init is the better proof of a new model.
  Wtk_IppBkgndModel* again = ipp().bkgndModel("unit-a");
  // A fresh model: it takes init again.
  EXPECT_EQ(again->init(params), 0);
  // Both names are released at the end, since the models belong to the shared instance and would
  // otherwise stay there after the test.
  ipp().releaseBkgndModel("unit-a");
  ipp().releaseBkgndModel("unit-b");
}

}  // namespace
}  // namespace ks
