// Active contours: seeded a node every 9 pixels along each polygon edge,
// and, run by a background unit of Method 4 on a small clip, drawn in one
// picture onto the outline of a bright square that appears 6 pixels inside
// them, no node moving more than 9 pixels a picture, and held there.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cvcore/tests/VisionScene.h"
#include "cvcore/vision/ContourSet.h"
#include "domainschema/GeometryRecords.gen.h"

namespace ks::contours_test {
namespace {

using cvtest::kFrame;
using cvtest::kSecond;
using cvtest::Scene;

using Points = std::vector<std::pair<int, int>>;

// A square's corners in order, in region coordinates of a picture of
// `extent` pixels a side (0: in pixels as they are).
std::unique_ptr<PolygonRec> squarePolygon(int x, int y, int side, int extent = 0) {
  auto polygon = newPolygonRec();
  for (auto [px, py] : Points{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}) {
    auto p = newPointRec();
    p->x = extent ? cvtest::units(px, extent) : px;
    p->y = extent ? cvtest::units(py, extent) : py;
    polygon->Point.append(std::move(p));
  }
  return polygon;
}

Points nodesOf(const Cv_SmartSnake& snake) {
  Points out;
  for (const Cv_SmartNode& n : snake.nodes()) out.emplace_back(n.x, n.y);
  return out;
}

TEST(ActiveContours, APolygonIsSeededWithANodeEvery9PixelsFromEachEdgesStart) {
  struct Case {
    int side;
    std::size_t nodes;
  };
  // At 0, 9 and 18 pixels of a 36-pixel edge; an edge of exactly 9 adds none.
  for (const Case c : {Case{36, 12}, Case{20, 8}, Case{10, 4}, Case{9, 0}}) {
    const auto polygon = squarePolygon(10, 10, c.side);
    const ContourSet set(64, 64, {polygon.get()});
    ASSERT_EQ(set.snakes().size(), 1u);
    EXPECT_EQ(set.snakes()[0]->nodes().size(), c.nodes) << "side " << c.side;
  }
  const auto polygon = squarePolygon(10, 10, 36);
  const ContourSet set(64, 64, {polygon.get()});
  EXPECT_EQ(nodesOf(*set.snakes()[0]), (Points{{10, 10}, {19, 10}, {28, 10}, {46, 10}, {46, 19}, {46, 28},
                                              {46, 46}, {37, 46}, {28, 46}, {10, 46}, {10, 37}, {10, 28}}));
}

// How far (x, y) lies from the outline of the square of pixels from `lo` to `hi`, both included.
int outlineDistance(int x, int y, int lo, int hi) {
  const bool inside = x >= lo && x <= hi && y >= lo && y <= hi;
  if (inside) return std::min({x - lo, hi - x, y - lo, hi - y});
  const int dx = std::max({lo - x, 0, x - hi}), dy = std::max({lo - y, 0, y - hi});
  return static_cast<int>(std::ceil(std::hypot(dx, dy)));
}

// The move of a node as the search window measures it: its length rounded.
int moveLength(std::pair<int, int> from, std::pair<int, int> to) {
  return static_cast<int>(std::trunc(std::hypot(to.first - from.first, to.second - from.second) + 0.5));
}

TEST(ActiveContours, AContourMovesOntoStrongForegroundAtMost9PixelsAPicture) {
  constexpr int kSide = 64;
  // The contour's square is (10, 10) - (46, 46); the bright square's
  // pixels run from 16 to 40: 6 pixels inside it on every side.
  constexpr int kLo = 16, kHi = 40;
  Scene scene(kSide, kSide);
  scene.objectRegion("c", kMethodContours).Polygon.append(squarePolygon(10, 10, 36, kSide));
  scene.start();
  std::int64_t time = scene.showFor(9, kSecond);
  EXPECT_EQ(scene.background("c").contours(), nullptr) << "contours while learning";

  scene.square(kLo, kLo, kHi - kLo + 1, 200);
  Points before{{10, 10}, {19, 10}, {28, 10}, {46, 10}, {46, 19}, {46, 28},
                {46, 46}, {37, 46}, {28, 46}, {10, 46}, {10, 37}, {10, 28}};
  for (int picture = 0; picture < 5; ++picture, time += kFrame) {
    SCOPED_TRACE("picture " + std::to_string(picture + 10));
    scene.show(time);
    DxVr_Background& unit = scene.background("c");
    ASSERT_NE(unit.contours(), nullptr);
    ASSERT_EQ(unit.contours()->snakes().size(), 1u);
    const Points after = nodesOf(*unit.contours()->snakes()[0]);
    ASSERT_EQ(after.size(), before.size()) << "nodes are never added or removed";
    int longest = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      const auto [x, y] = after[i];
      EXPECT_LE(outlineDistance(x, y, kLo, kHi), 2) << "node " << i << " at (" << x << ", " << y << ")";
      longest = std::max(longest, moveLength(before[i], after[i]));
      // Drawn in white over the energy map.
      EXPECT_EQ(unit.workImage()->bits()[y * unit.workImage()->stride() + x], 255) << "node " << i;
    }
    EXPECT_LE(longest, 9);
    // The corners, 8.5 pixels from the bright square, go the whole way.
    if (picture == 0) {
      EXPECT_EQ(longest, 9);
    }
    before = after;
  }
}

}  // namespace
}  // namespace ks::contours_test
