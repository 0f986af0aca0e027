// The background unit's models on small clips: after ten pictures of a
// still scene each model kind finds nothing in it and finds a square that
// enters it; the histogram stretch, the brightness-shift search, the
// sensitivity and the analysis area change what is found as their
// settings say; and the model is learned anew after its AutoReset period
// or a gap of more than 180 s between pictures, never on a gap SmartSearch
// allows or on a time that goes back.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cvcore/tests/VisionScene.h"

namespace ks::bgmodels_test {
namespace {

using cvtest::Box;
using cvtest::kFrame;
using cvtest::kSecond;
using cvtest::near;
using cvtest::Scene;

constexpr int kW = 64, kH = 48;
// Where the square enters: away from the picture's edges, 12 x 12 pixels
// (inside the default object bounds of 24 to 384 pixels of box).
constexpr int kX = 24, kY = 16, kSide = 12;
constexpr std::int64_t kStart = 1000 * kSecond;

std::string describe(const std::vector<Box>& boxes) {
  std::string text = std::to_string(boxes.size()) + " found:";
  for (const Box& b : boxes)
    text += " (" + std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
            std::to_string(b.height) + ")";
  return text;
}

// What the unit found in its last analysed picture: `expected` alone,
// each edge within `slack` pixels, or nothing.
void expectFound(Scene& scene, const std::optional<Box>& expected, int slack = 3) {
  const std::vector<Box> boxes = scene.found("r");
  if (!expected) {
    EXPECT_TRUE(boxes.empty()) << describe(boxes);
    return;
  }
  ASSERT_EQ(boxes.size(), 1u) << describe(boxes);
  EXPECT_TRUE(near(boxes[0], *expected, slack)) << describe(boxes);
}

// The square at (x, y) when it is to be found.
std::optional<Box> squareIf(bool finds, int x = kX, int y = kY) {
  return finds ? std::optional<Box>(Box{x, y, kSide, kSide}) : std::nullopt;
}

// Learns the scene as it is drawn: the first nine pictures only teach the
// model, the tenth is the first one analysed for objects. Returns the time
// of the next picture.
std::int64_t learn(Scene& scene, std::int64_t time = kStart) { return scene.showFor(10, time); }

TEST(BackgroundModels, EachKindFindsWhatEntersAStillSceneAndNothingElse) {
  struct Case {
    const char* what;
    std::int32_t method;
    std::function<void(Scene&)> change;
    bool finds;
  };
  auto bright = [](Scene& s) { s.square(kX, kY, kSide, 240); };
  const Case cases[] = {
      {"histogram (2)", 2, bright, true},
      {"edges (16)", 16, bright, true},
      {"histogram model (32)", 32, bright, true},
      {"Gaussian mixture (64)", 64, bright, true},
      {"bright pixels (128)", 128, bright, true},
      {"bright pixels (128): grey 200 is not bright", 128, [](Scene& s) { s.square(kX, kY, kSide, 200); }, false},
      // All brighter by 40: the edge image does not change but at the square.
      {"edges (16) through a change of light", 16,
       [](Scene& s) {
         s.fill(100);
         s.square(kX, kY, kSide, 240);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(kW, kH);
    scene.objectRegion("r", c.method);
    scene.start();
    std::int64_t time = learn(scene);
    {
      SCOPED_TRACE("still scene");
      expectFound(scene, std::nullopt);
    }
    c.change(scene);
    scene.show(time);
    expectFound(scene, squareIf(c.finds));
  }
}

// Method 128 takes grey 220 and above: a square of grey `square` on a
// background of grey `background` is found only when the stretch lifts
// it. The square is more than 3 % of the picture: it makes the 97 % level.
TEST(BackgroundModels, NormalizeHistStretchesTheWorkingImageBetweenItsLevels) {
  struct Case {
    const char* what;
    std::int32_t normalize;
    int background, square;
    int dim;  // a small square of this grey at (4, 4), below the 97 % level; 0 none
    std::optional<Box> found;
  };
  const Box square{kX, kY, kSide, kSide};
  const Case cases[] = {
      {"off: 210 stays below 220", 0, 40, 210, 0, std::nullopt},
      {"1: from half the 3 % level (20) to the 97 % level (210)", 1, 40, 210, 0, square},
      // Stretched from 40, 185 would be 217.
      {"1: from half the 3 % level: 185 becomes 221", 1, 40, 210, 185, Box{4, 4, kX + kSide - 4, kY + kSide - 4}},
      {"2: from the 3 % level (40) to half the 97 % level plus 128 (233): 210 becomes 224", 2, 40, 210, 0, square},
      {"2: 200 becomes 217 (228 is the top)", 2, 40, 200, 0, std::nullopt},
      {"1: a spread of 128 or less (90 to 210) is left as it is", 1, 180, 210, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(kW, kH);
    scene.objectRegion("r", kMethodBright);
    scene.region("r").NormalizeHist = c.normalize;
    scene.start();
    scene.fill(c.background);
    scene.square(kX, kY, kSide, c.square);
    if (c.dim) scene.square(4, 4, 6, c.dim);
    scene.showFor(10, kStart);
    expectFound(scene, c.found, 2);
  }
}

// A change of light over the whole picture makes all of it foreground (one
// area far above the largest object) unless the shift search takes it out.
TEST(BackgroundModels, TheShiftSearchTakesOutAChangeOfLightWithinItsRange) {
  struct Case {
    const char* what;
    std::int32_t shiftHist;
    int lighter;
    bool findsSquare;
  };
  const Case cases[] = {
      {"no search", 0, 20, false},
      {"search of 25 grey levels", 1, 20, true},
      {"the finer steps after a search of 25 reach 45", 1, 45, true},
      {"a search of 25 cannot reach 60", 1, 60, false},
      {"search of 50 (ShiftHist 3)", 3, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(kW, kH);
    scene.objectRegion("r", kMethodGaussian);
    scene.region("r").ShiftHist = c.shiftHist;
    scene.start();
    scene.fill(60);
    const std::int64_t time = learn(scene);
    scene.fill(60 + c.lighter);
    scene.square(kX, kY, kSide, 200 + c.lighter);
    scene.show(time);
    expectFound(scene, squareIf(c.findsSquare));
  }
}

// On a flat background the learned variance is held at 30: a pixel is
// foreground when its squared difference exceeds 7, 9 or 12 times that
// (differences above 14.5, 16.4 and 19.0 grey levels).
TEST(BackgroundModels, SensitivitySetsHowFarAPixelMustLieFromItsBackground) {
  struct Case {
    std::int32_t sensitivity;
    int difference;
    bool finds;
  };
  const Case cases[] = {{3, 16, true},  {0, 16, false}, {0, 18, true},  {2, 18, true},
                        {1, 18, false}, {1, 20, true},  {3, 14, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("Sensitivity " + std::to_string(c.sensitivity) + ", difference " + std::to_string(c.difference));
    Scene scene(kW, kH);
    scene.objectRegion("r", kMethodGaussian).Sensitivity = c.sensitivity;
    scene.start();
    const std::int64_t time = learn(scene);
    scene.square(kX, kY, kSide, 60 + c.difference);
    scene.show(time);
    expectFound(scene, squareIf(c.finds));
  }
}

// Two analysis areas, the top-left and the bottom-right quarter: their box
// is the whole picture, but the other two quarters are no part of them.
TEST(BackgroundModels, OnlyTheAnalysisAreaCanBecomeForeground) {
  struct Case {
    const char* what;
    std::int32_t method;
    int x, y;
    bool finds;
  };
  const Case cases[] = {
      {"Gaussian, top-left quarter", kMethodGaussian, 8, 6, true},
      {"Gaussian, top-right quarter", kMethodGaussian, 44, 6, false},
      {"bright pixels, bottom-right quarter", kMethodBright, 44, 30, true},
      {"bright pixels, bottom-left quarter", kMethodBright, 8, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(kW, kH);
    IP_ObjDetectionRec& detector = scene.objectRegion("r", c.method);
    detector.Roi.append(scene.area(0, 0, kW / 2, kH / 2));
    detector.Roi.append(scene.area(kW / 2, kH / 2, kW, kH));
    scene.start();
    const std::int64_t time = learn(scene);
    scene.square(c.x, c.y, kSide, 240);
    scene.show(time);
    expectFound(scene, squareIf(c.finds, c.x, c.y));
  }
}

// A square stands in the learned scene and is found; then a picture comes
// after a jump of the picture time. A model learned anew finds nothing
// while it learns, and nothing after: the square is its background now.
TEST(BackgroundModels, TheModelIsLearnedAnewAfterAutoResetOrAGapOfMoreThan180Seconds) {
  struct Case {
    const char* what;
    bool smartSearch;
    std::int64_t autoReset;
    std::int64_t jump;
    bool relearns;
  };
  const Case cases[] = {
      {"a gap of 180 s and a picture", false, 0, 180 * kSecond + kFrame, true},
      {"a gap of exactly 180 s", false, 0, 180 * kSecond, false},
      {"a gap of 181 s with SmartSearch on", true, 0, 181 * kSecond, false},
      {"a time 200 s back", false, 0, -200 * kSecond, false},
      {"AutoReset 60 s, reached", false, 60 * kSecond, 60 * kSecond, true},
      {"AutoReset 60 s, not reached", false, 60 * kSecond, 30 * kSecond, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(kW, kH);
    scene.objectRegion("r", kMethodGaussian).AutoReset = c.autoReset;
    scene.start(false, c.smartSearch);
    std::int64_t time = learn(scene);
    scene.square(kX, kY, kSide, 240);
    scene.show(time);
    {
      SCOPED_TRACE("before the jump");
      expectFound(scene, squareIf(true));
    }
    time += c.jump;
    scene.show(time);
    expectFound(scene, squareIf(!c.relearns));
    if (c.relearns) {
      EXPECT_EQ(scene.background("r").frameCount(), 1);
      scene.showFor(10, time + kFrame);
      SCOPED_TRACE("after learning again");
      expectFound(scene, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace ks::bgmodels_test
