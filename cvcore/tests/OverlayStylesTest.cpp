// What a region's indication draws into the shown picture, style by style,
// on a motion region whose working image is the picture itself: a grey
// square appears and every pixel of the overlaid picture is checked. On
// YUY2 only chroma is touched: the changed pixels (or the region outlines,
// or the change's rim) raise it while the region is in alarm and lower it
// otherwise; on a colour picture they tint towards magenta in alarm and
// towards green otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvcore/tests/VisionScene.h"

namespace ks::overlay_test {
namespace {

using cvtest::kFrame;
using cvtest::kSecond;
using cvtest::Scene;

constexpr int kW = 64, kH = 48;
// The square: grey 60 becomes 160 over 16 x 16 pixels at (16, 16). With
// Threshold 40 the changed pixels are the square's own: the box filter
// spreads less than 40 grey levels beyond it.
constexpr int kX = 16, kY = 16, kSide = 16;

bool inSquare(int x, int y) { return x >= kX && x < kX + kSide && y >= kY && y < kY + kSide; }
bool inSquareInterior(int x, int y) { return x > kX && x < kX + kSide - 1 && y > kY && y < kY + kSide - 1; }

// The region in alarm or not: an object size of the whole picture is never reached.
Scene& motionScene(Scene& scene, const char* style, bool alarm) {
  IP_SoftMotionRec& motion = scene.motionRegion("m", 40);
  if (!alarm) {
    motion.ObjSize.reset(newPointRec());
    motion.ObjSize->x = motion.ObjSize->y = 100000;
  }
  ImageProcessRec& region = scene.region("m");
  region.CV_LocalConsoleConfig.reset(newCV_LocalConsoleConfigRec());
  region.CV_LocalConsoleConfig->MotionIndication = style;
  return scene;
}

// With overlays on, a still picture and then the square; returns that
// second picture as it was before the overlays were drawn into it.
std::vector<std::uint8_t> showSquareAppearing(Scene& scene) {
  scene.start(true);
  scene.show(kSecond);
  // The first picture was drawn on.
  scene.fill(60);
  scene.square(kX, kY, kSide, 160);
  std::vector<std::uint8_t> before = scene.picture;
  scene.show(kSecond + kFrame);
  return before;
}

struct Range {
  int low, high;
};

TEST(OverlayStyles, EachStyleDrawsItsImageIntoTheChromaOfAYuy2Picture) {
  struct Case {
    const char* what;
    const char* style;
    bool alarm;
    bool areas;  // an area of interest (8, 8) - (40, 32)
    Range (*expected)(int x, int y);
  };
  const Case cases[] = {
      {"default, in alarm: the change raises chroma", "", true, false,
       [](int x, int y) {
         if (inSquareInterior(x, y)) return Range{228, 228};
         return inSquare(x, y) ? Range{129, 255} : Range{128, 128};
       }},
      {"default, not in alarm: the change lowers chroma", "", false, false,
       [](int x, int y) {
         if (inSquareInterior(x, y)) return Range{28, 28};
         return inSquare(x, y) ? Range{0, 127} : Range{128, 128};
       }},
      {"outline: only the change's rim, at 32", "outline", true, false,
       [](int x, int y) { return inSquare(x, y) && !inSquareInterior(x, y) ? Range{160, 160} : Range{128, 128}; }},
      {"roi without areas: a frame 2 pixels inside the picture", "roi", true, false,
       [](int x, int y) {
         const bool row = (y == 2 || y == kH - 4) && x >= 2 && x <= kW - 4;
         const bool column = (x == 2 || x == kW - 4) && y >= 2 && y <= kH - 5;
         return row || column ? Range{255, 255} : Range{128, 128};
       }},
      {"roi with an area, not in alarm: its outline, lowered", "roi", false, true,
       [](int x, int y) {
         const bool inside = x >= 8 && x < 40 && y >= 8 && y < 32;
         const bool rim = inside && (x == 8 || x == 39 || y == 8 || y == 31);
         return rim ? Range{0, 0} : Range{128, 128};
       }},
      {"off: nothing", "off", true, false, [](int, int) { return Range{128, 128}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(kW, kH);
    motionScene(scene, c.style, c.alarm);
    if (c.areas) scene.region("m").IP_SoftMotion->Roi.append(scene.area(8, 8, 40, 32));
    const std::vector<std::uint8_t> before = showSquareAppearing(scene);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::uint8_t* p = scene.pixel(x, y);
        const Range want = c.expected(x, y);
        const bool lumaKept = p[0] == before[(static_cast<std::size_t>(y) * kW + x) * 2];
        if ((p[1] < want.low || p[1] > want.high || !lumaKept) && ++wrong <= 5)
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): luma " << int(p[0]) << ", chroma " << int(p[1])
                        << ", expected chroma " << want.low << " to " << want.high;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(OverlayStyles, TheDefaultTintOfAColourPictureIsMagentaInAlarmAndGreenOtherwise) {
  for (const bool alarm : {true, false}) {
    SCOPED_TRACE(alarm ? "in alarm" : "not in alarm");
    Scene scene(kW, kH, DxVr_Layout::kRgb888);
    motionScene(scene, "", alarm);
    const std::vector<std::uint8_t> before = showSquareAppearing(scene);
    // The working image of a colour picture is its gradient: the change
    // lies along the square's edges.
    int tinted = 0, wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::uint8_t* p = scene.pixel(x, y);
        const std::uint8_t* was = &before[(static_cast<std::size_t>(y) * kW + x) * 3];
        if (p[0] == was[0] && p[1] == was[1] && p[2] == was[2]) continue;
        ++tinted;
        const bool magenta = p[0] > was[0] && p[2] == p[0] - was[0] + was[2] && p[1] == was[1];
        const bool green = p[1] > was[1] && p[0] == was[0] && p[2] == was[2];
        auto within = [](int v, int from, int to) { return v >= from && v < to; };
        const bool nearEdge = within(x, kX - 3, kX + kSide + 3) && within(y, kY - 3, kY + kSide + 3) &&
                              !(within(x, kX + 3, kX + kSide - 3) && within(y, kY + 3, kY + kSide - 3));
        if ((alarm ? !magenta : !green) || !nearEdge) ++wrong;
      }
    EXPECT_GE(tinted, 4 * kSide);
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace ks::overlay_test
