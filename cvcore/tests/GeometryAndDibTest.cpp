// Geometry on integer points, and DIB sections as working images that are
// also drawing targets: sizes, strides, byte copies, and the grey levels
// that white and black drawing leave in 8-bit sections.
#include <gtest/gtest.h>

#include <vector>

#include "cvcore/geometry/Wtk_DibSection.h"
#include "cvcore/geometry/Wtk_Geometry.h"
#include "platform/gfx/gdi/Gdi.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

Wtk_Geometry& geo() { return Wtk_Geometry::instance(); }

TEST(Geometry, ProjectionsClampToTheSegment) {
  struct Row {
    Wtk_GeoPoint in;
    Wtk_GeoPoint expected;
  };
  const Row rows[] = {{{-5, 3}, {0, 0}}, {{25, 1}, {10, 0}}, {{4, 7}, {4, 0}}};
  for (const Row& r : rows) {
    Wtk_GeoPoint p = r.in;
    // The point is moved in place onto the segment from the origin to (10, 0): -5 lies before the
    // start and gives 0, 25 lies past the end and gives 10.
    geo().projectOnSegment(p, 10, 0);
    EXPECT_EQ(p.x, r.expected.x) << r.in.x;
    EXPECT_EQ(p.y, r.expected.y) << r.in.x;
  }
  Wtk_GeoPoint p{25, 1};
  geo().projectOnLine(p, 10, 0);
  EXPECT_EQ(p.x, 25);
  // A direction of zero length defines no line and would mean dividing by zero; the point goes to
  // the origin.
  geo().projectOnLine(p, 0, 0);
  EXPECT_EQ(p.x, 0);
  Wtk_GeoPoint q{5, 9};
  // The result is the squared distance, (9 - 5) * (9 - 5) = 16, and q itself moves to the nearest
  // point.
  EXPECT_DOUBLE_EQ(geo().nearestOnSegment(q, 0, 5, 10, 5), 16);
  EXPECT_EQ(q.x, 5);
  EXPECT_EQ(q.y, 5);
  Wtk_GeoPoint r{10, 0};
  // Cosine comes first, then sine: x = 10 * 0 - 0 * 1 = 0 and y = 10 * 1 + 0 * 0 = 10.
  geo().rotate(r, 0, 1);  // 90 degrees
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 10);
  EXPECT_DOUBLE_EQ(geo().cosAngle(1, 0, 0, 1), 0);
  EXPECT_DOUBLE_EQ(geo().sinAngle(1, 0, 0, 1), 1);
  EXPECT_EQ(geo().length(3, 4), 5);
  EXPECT_DOUBLE_EQ(geo().cross(1, 2, 3, 4), -2);
}

TEST(Geometry, RectanglesPolygonsAndSegments) {
  Wtk_GeoRect r{0, 0, 10, 10};
  // Sharing an edge is not an intersection. The first rectangle is overwritten even when the
  // result is false: left becomes max(0, 10) and right min(10, 20), both 10.
  EXPECT_FALSE(geo().intersectRects(r, {10, 0, 20, 10}));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 10);
  Wtk_GeoRect s{0, 0, 10, 10};
  EXPECT_TRUE(geo().intersectRects(s, {5, -5, 20, 5}));
  EXPECT_EQ(s.top, 0);
  EXPECT_EQ(s.bottom, 5);
  const Wtk_GeoPoint quad[4] = {{3, 9}, {-1, 4}, {7, 2}, {5, 5}};
  Wtk_GeoRect bounds;
  geo().quadBounds(bounds, quad);
  EXPECT_EQ(bounds.left, -1);
  EXPECT_EQ(bounds.bottom, 9);

  const Wtk_GeoPoint square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // The left edge belongs and the right one does not, so two polygons that share an edge do not
  // both claim a point on it.
  EXPECT_TRUE(geo().pointInPolygon({0, 5}, square, 4));
  EXPECT_FALSE(geo().pointInPolygon({10, 5}, square, 4));
  EXPECT_TRUE(geo().pointInPolygon({5, 0}, square, 4));   // the lower edge belongs
  EXPECT_FALSE(geo().pointInPolygon({5, 10}, square, 4)); // the upper one does not
  EXPECT_FALSE(geo().pointInPolygon({0, 0}, square, 1));

  EXPECT_TRUE(geo().segmentsIntersect({0, 0}, {5, 5}, {5, 5}, {9, 0}, false));
  EXPECT_FALSE(geo().segmentsIntersect({0, 0}, {5, 0}, {0, 1}, {5, 1}, false));
  // The bounding boxes overlap, x from 0 to 1 and y from 3 to 5, so comparing boxes alone would
  // wrongly report a hit.
  EXPECT_FALSE(geo().segmentsIntersect({0, 0}, {5, 5}, {0, 3}, {1, 9}, false));
  EXPECT_TRUE(geo().segmentsIntersect({0, 0}, {10, 0}, {2, -1}, {3, 1}, false));
  // Collinear and overlapping.
  EXPECT_TRUE(geo().segmentsIntersect({0, 0}, {10, 0}, {5, 0}, {20, 0}, false));
}

TEST(DibSection, StridesAndInvalidConfigurations) {
  struct Row {
    int width, bits, stride;
  };
  for (Row r : {Row{5, 8, 8}, Row{5, 24, 16}, Row{4, 8, 4}, Row{350, 24, 1052}, Row{3, 32, 12}}) {
    auto dib = createDibSection();
    // init returns the stride, the bytes of a row rounded up to a multiple of 4: 350 * 3 = 1050
    // becomes 1052.
    EXPECT_EQ(dib->init({r.width, 2, r.bits}), r.stride) << r.width << "x" << r.bits;
    EXPECT_EQ(dib->config().bitCount, r.bits);
    EXPECT_TRUE(dib->bits());
    EXPECT_TRUE(dib->hdc());
  }
  auto dib = createDibSection();
  EXPECT_EQ(test::raisedText([&] { dib->init({0, 10, 8}); }),
            "dibs.width && dibs.height && dibs.bitCount && \"Wtk_DibSection invalid config\"");
}

TEST(DibSection, SetDiBitsCopiesEightBitRowsAndNeverMoreThanTheSection) {
  auto dib = createDibSection();
  dib->init({5, 3, 8});
  std::vector<std::uint8_t> src(static_cast<std::size_t>(9 * 6), 0);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i);
  // Asking for more than the section holds copies what fits.
  dib->setDiBits(src.data(), 9, 9, 6);
  EXPECT_EQ(dib->bits()[0], 0);
  EXPECT_EQ(dib->bits()[4], 4);
  EXPECT_EQ(dib->bits()[dib->stride() + 1], 10);
  // Each side steps by its own stride, 9 in the source and 8 in the section, so row 2, column 4
  // holds source byte 2 * 9 + 4 = 22.
  EXPECT_EQ(dib->bits()[2 * dib->stride() + 4], 22);

  test::LogCapture log;
  auto colour = createDibSection();
  colour->init({5, 3, 24});
  colour->setDiBits(src.data(), 9, 5, 3);
  EXPECT_TRUE(log.contains(test::kWarn, "setDiBits() format not supported"));
  EXPECT_EQ(colour->bits()[0], 0);
  EXPECT_EQ(colour->bits()[7], 0);
}

TEST(DibSection, WhiteDrawingLandsAs255AndBlackAs0InEightBitSections) {
  auto dib = createDibSection();
  dib->init({40, 20, 8});
  const win::HDC dc = dib->hdc();
  win::SelectObject(dc, win::GetStockObject(win::WHITE_BRUSH));
  // R2_WHITE paints white whatever pen and brush are selected. It stays set on the device context,
  // so R2_COPYPEN must be restored before the black rectangle is drawn.
  win::SetROP2(dc, win::R2_WHITE);
  win::Rectangle(dc, 0, 0, 40, 20);  // fills the mask
  EXPECT_EQ(dib->bits()[5 * dib->stride() + 7], 255);
  win::SetROP2(dc, win::R2_COPYPEN);
  win::SelectObject(dc, win::GetStockObject(win::BLACK_BRUSH));
  win::SelectObject(dc, win::GetStockObject(win::BLACK_PEN));
  win::Rectangle(dc, 2, 2, 10, 10);
  EXPECT_EQ(dib->bits()[5 * dib->stride() + 5], 0);
  EXPECT_EQ(dib->bits()[5 * dib->stride() + 10], 255);  // right edge excluded
  // White text on a palette-index background.
  win::SetBkColor(dc, win::DIBINDEX(0));
  win::SetBkMode(dc, win::OPAQUE);
  win::SetTextColor(dc, win::RGB(255, 255, 255));
  win::SelectObject(dc, win::GetStockObject(win::BLACK_BRUSH));
  // Clears the whole section to 0 first; white left from the earlier rectangle would otherwise be
  // counted as text.
  win::Rectangle(dc, 0, 0, 40, 20);
  win::TextOutW(dc, 12, 4, u"H", 1);
  int white = 0, other = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      const std::uint8_t v = dib->bits()[y * dib->stride() + x];
      white += v == 255;
      other += v != 255 && v != 0;
    }
  EXPECT_GT(white, 5);
  // Text may leave no grey levels: smoothed glyph edges would put values between 0 and 255 into
  // the mask.
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace ks
