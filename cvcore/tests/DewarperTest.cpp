// The dewarper's tables and remap: presets and their layouts, the limits
// that correct a view and report it, interpolation changes without a
// rebuild, and remap tables that point outside the source or are not
// numbers (black, never a read outside the picture).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "cvcore/dewarp/VideoUndistorter.h"
#include "domainschema/GeometryRecords.gen.h"
#include "platform/imaging/Remap.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using namespace ipp;

// Red holds x and green holds y, so a remapped pixel tells which source point it came from. The
// casts wrap at 256; the pictures made here stay far below that. Rows are packed, w * 3 bytes
// each.
std::vector<std::uint8_t> gradientPicture(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 3];
      px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(y), px[2] = 50;
    }
  return p;
}

TEST(Remap, IdentityTablesCopyAndAnyInterpolationAgrees) {
  const int w = 13, h = 9;
  const std::vector<std::uint8_t> src = gradientPicture(w, h);
  std::vector<float> xs(w * h), ys(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) xs[y * w + x] = float(x), ys[y * w + x] = float(y);
  // Modes 1, 2 and 4 are nearest neighbour, linear and cubic. At whole coordinates the neighbours
  // get no weight, so all three must return the source bytes exactly. Table steps are in bytes, w
  // * 4 for a row of floats.
  for (int mode : {1, 2, 4}) {
    std::vector<std::uint8_t> out(src.size(), 0);
    ASSERT_EQ(ippiRemap_8u_C3R(src.data(), {w, h}, w * 3, {0, 0, w, h}, xs.data(), w * 4, ys.data(), w * 4, out.data(),
                               w * 3, {w, h}, mode),
              ippStsNoErr);
    EXPECT_EQ(out, src) << mode;
  }
}

TEST(Remap, HalfwayPointsInterpolateAndTheLastColumnNeedsNoNeighbour) {
  const int w = 4, h = 2;
  const std::vector<std::uint8_t> src = gradientPicture(w, h);  // red = x, green = y
  // Three points for a 3 x 1 output. (3, 1) is the last pixel of the 4 x 2 source: its linear
  // neighbours would be column 4 and row 2, which do not exist, so a point exactly on the edge
  // must be read without them.
  const float xs[] = {0.5f, 3.0f, 2.25f}, ys[] = {0.5f, 1.0f, 0.0f};
  std::vector<std::uint8_t> out(9, 0);
  ASSERT_EQ(ippiRemap_8u_C3R(src.data(), {w, h}, w * 3, {0, 0, w, h}, xs, 12, ys, 12, out.data(), 9, {3, 1}, 2),
            ippStsNoErr);
  EXPECT_EQ(out[0], 1);  // 0.5 rounded
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[3], 3);  // exactly the last column
  EXPECT_EQ(out[4], 1);  // exactly the last row
  EXPECT_EQ(out[6], 2);  // 2.25
}

TEST(Remap, PointsOutsideOrNotNumbersStayBlack) {
  const int w = 8, h = 6;
  const std::vector<std::uint8_t> src(static_cast<std::size_t>(w) * h * 3, 200);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The last column is 7, so 7.01 is already outside; the edge has no tolerance. Converting NaN,
  // an infinity or 1e30 to int is undefined in C++, so the range must be tested on the floats, in
  // a form that also rejects NaN, before an index is made.
  const float xs[] = {nan, -0.01f, 7.01f, 3, inf, -inf, 1e30f, 3};
  const float ys[] = {2, 2, 2, nan, 2, 2, 2, 5.5f};
  for (int mode : {1, 2, 4}) {
    std::vector<std::uint8_t> out(8 * 3, 0);
    ASSERT_EQ(ippiRemap_8u_C3R(src.data(), {w, h}, w * 3, {0, 0, w, h}, xs, 32, ys, 32, out.data(), 24, {8, 1}, mode),
              ippStsNoErr);
    for (int i = 0; i < 7 * 3; ++i) EXPECT_EQ(out[i], 0) << "entry " << i / 3 << " mode " << mode;
  }
  // A whole table of NaN through the dewarper: a black picture.
  auto dewarper = createVideoUndistorter();
  dewarper->setup(16, 8, w, h);
  auto view = newDX_PanoViewRec();
  auto sub = newPano_SubViewRec();
  sub->Algorithm = "Linear";
  sub->w = sub->h = 100000;
  sub->cx = nan;  // a lens centre that is not a number gives tables of NaN
  sub->cy = 50000;
  sub->Param1 = 100;
  sub->Param2 = 1;
  view->SubView.append(std::move(sub));
  dewarper->configure(*view);
  // Filled with 99 so that the black must come from remap itself; merely skipping unmapped points
  // would leave 99 behind.
  std::vector<std::uint8_t> out(16 * 8 * 3, 99);
  dewarper->remap(src.data(), w * 3, out.data(), 16 * 3);
  for (std::uint8_t v : out) ASSERT_EQ(v, 0);
}

TEST(Dewarper, PresetsBuildTheirLayoutsAndOthersNothing) {
  for (int n : {0, 4, -1}) {
    auto d = createVideoUndistorter();
    d->setup(64, 48, 1410, 1056);
    // A number without a layout leaves the dewarper off, yet presetNumber() still returns what was
    // asked for.
    d->preset(n);
    EXPECT_FALSE(d->enabled()) << n;
    EXPECT_EQ(d->presetNumber(), n);
  }
  const char* names[] = {"HB1x2CO", "CM2x2", "HB1x3CO"};
  for (int n = 1; n <= 3; ++n) {
    auto d = createVideoUndistorter();
    d->setup(96, 72, 1410, 1056);
    d->preset(n);
    EXPECT_TRUE(d->enabled());
    EXPECT_EQ(d->viewSetName(), names[n - 1]);
    // Every view stays within the image circle around (705, 528).
    for (int i = 0; i < 96 * 72; ++i) {
      // The circle has radius 535, and the bound leaves a pixel for rounding. It reaches below the
      // picture: 528 + 535 = 1063, while the last source row is 1055.
      const float x = d->xMap()[i], y = d->yMap()[i];
      EXPECT_LE(std::hypot(x - 705.0, y - 528.0), 536.0) << names[n - 1] << " entry " << i;
    }
  }
  // CM2x2: the top-left view starts at azimuth 0 (to the right of the centre),
  // the top-right one at 90 (below it).
  auto d = createVideoUndistorter();
  d->setup(100, 100, 1410, 1056);
  d->preset(2);
  // Entry 50 is still in the first output row, where the right-hand view starts in a picture 100
  // wide. Both entries lie on the outer radius, giving x = 1240 and y = 1063.
  EXPECT_NEAR(d->xMap()[0], 705 + 535, 1);
  EXPECT_NEAR(d->yMap()[50], 528 + 535, 1);
}

// One sub-view over the whole output, 100000 standing for 100 %. It carries a CustomView because
// configure writes limited values and their Mask bits there.
std::unique_ptr<DX_PanoViewRec> singleView(const char* algorithm, double zoom, double pan, double p2, double p4) {
  auto view = newDX_PanoViewRec();
  view->PanoView = "v";
  view->ChgUuid = "c1";
  auto sub = newPano_SubViewRec();
  sub->Algorithm = algorithm;
  sub->w = sub->h = 100000;
  sub->cx = sub->cy = 50000;
  sub->rw = 40000;
  sub->Param1 = 20;
  sub->Param2 = p2;
  sub->Param3 = 1;
  sub->Param4 = p4;
  sub->CustomView.reset(newDX_CustomViewRec());
  sub->CustomView->Zoom = zoom;
  sub->CustomView->Pan = pan;
  view->SubView.append(std::move(sub));
  return view;
}

TEST(Dewarper, LimitsCorrectTheViewAndReportItInTheMask) {
  auto d = createVideoUndistorter();
  d->setup(64, 48, 640, 480);
  // A zero zoom of a ring view becomes 0.0001.
  auto ring = singleView("Cylindrical", 0, 0, 0, 90);
  // configure changes the record it is given: the corrected zoom replaces the 0, and Mask value 4
  // marks it, as value 1 marks a pan below.
  d->configure(*ring);
  EXPECT_TRUE(d->enabled());
  EXPECT_DOUBLE_EQ(ring->SubView[0]->CustomView->Zoom, 0.0001);
  EXPECT_TRUE(ring->SubView[0]->CustomView->Mask & 4);

  // A gnomonic pan of 400 degrees is limited, not wrapped.
  auto gnomonic = singleView("Gnomonical", 1, 400, 0, 1);
  d->configure(*gnomonic);
  const DX_CustomViewRec& cv = *gnomonic->SubView[0]->CustomView;
  EXPECT_TRUE(cv.Mask & 1);
  EXPECT_LE(cv.Pan, 90);
  EXPECT_GT(cv.Pan, 40);  // 400 - 360 would be 40
  EXPECT_EQ(d->corrections(), cv.Mask);

  // Within its limits a view is left alone and nothing is written back.
  auto fine = singleView("Gnomonical", 1, 10, 0, 1);
  d->configure(*fine);
  // Back to 0 on the same dewarper, so corrections() describes the latest configure call and does
  // not accumulate.
  EXPECT_EQ(d->corrections(), 0);
  EXPECT_EQ(fine->SubView[0]->CustomView->Mask, 0);
  EXPECT_DOUBLE_EQ(fine->SubView[0]->CustomView->Pan, 10);
}

TEST(Dewarper, UnknownAlgorithmsDisableAndChangesAreSeenByChgUuid) {
  test::LogCapture log;
  auto d = createVideoUndistorter();
  d->setup(32, 24, 320, 240);
  auto view = singleView("Fisheye9000", 1, 0, 0, 1);
  EXPECT_TRUE(d->configChanged(*view));
  d->configure(*view);
  EXPECT_FALSE(d->enabled());
  EXPECT_TRUE(log.contains(test::kWarn, "[pano] Undistort error: Unknown algorithm, Fisheye9000"));
  // ChgUuid is remembered even though the algorithm was refused, so a caller that asks
  // configChanged first need not configure the same bad view again.
  EXPECT_FALSE(d->configChanged(*view));
  view->ChgUuid = "c2";
  EXPECT_TRUE(d->configChanged(*view));
}

TEST(Dewarper, InterpolationChangesTheNextRemapWithoutARebuild) {
  const int w = 64, h = 48;
  std::vector<std::uint8_t> src(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 37) % 251);
  auto d = createVideoUndistorter();
  d->setup(40, 30, w, h);
  auto view = singleView("Null", 1, 0, 0, 1);
  // A turn by 13 degrees puts map entries between source pixels, which is what lets nearest and
  // linear differ.
  view->SubView[0]->Param7 = 13;
  d->configure(*view);
  // Takes x and y values in one copy, relying on the y table lying directly behind the x table.
  const std::vector<float> tables(d->xMap(), d->xMap() + 2 * 40 * 30);
  std::vector<std::uint8_t> nearest(40 * 30 * 3), linear(40 * 30 * 3), again(40 * 30 * 3);
  d->remap(src.data(), w * 3, nearest.data(), 40 * 3);
  d->setInterpolation(2);
  d->remap(src.data(), w * 3, linear.data(), 40 * 3);
  d->setInterpolation(1);
  d->remap(src.data(), w * 3, again.data(), 40 * 3);
  EXPECT_NE(nearest, linear);
  EXPECT_EQ(nearest, again);
  EXPECT_EQ(std::vector<float>(d->xMap(), d->xMap() + 2 * 40 * 30), tables);

  test::LogCapture log;
  d->setInterpolation(3);
  d->remap(src.data(), w * 3, again.data(), 40 * 3);
  EXPECT_EQ(nearest, again);
  EXPECT_TRUE(log.contains(test::kWarn, "interpolation 3 not supported"));
}

TEST(Dewarper, ASubViewReachingPastTheOutputIsCutToIt) {
  auto d = createVideoUndistorter();
  d->setup(20, 10, 100, 100);
  auto view = singleView("Linear", 1, 0, 0, 1);
  view->SubView[0]->x = 50000;
  view->SubView[0]->w = 90000;
  view->SubView[0]->Param1 = 50;
  view->SubView[0]->Param2 = 1;
  d->configure(*view);
  EXPECT_TRUE(d->enabled());
  // The view starts at column 10 and is 18 wide, so it would end at 28 and is cut at 20. out holds
  // exactly 20 x 10 pixels; an uncut view would run on into the next row and, from the last one,
  // past the buffer.
  std::vector<std::uint8_t> src(100 * 100 * 3, 1), out(20 * 10 * 3, 7);
  d->remap(src.data(), 300, out.data(), 60);
}

}  // namespace
}  // namespace ks
