// What bounds an object-detection region's work: a smallest object of no
// working pixel is refused, a picture's objects are capped by
// VisionObjectsPerPicture with one warning, and so is an object's
// trajectory window by its bound. (The trajectory window a TrackSteps left
// out takes is tested through cvreplay on clips.)
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>

#include "cvcore/base/CvCoreSettings.h"
#include "cvcore/tests/VisionScene.h"
#include "testsupport/LogCapture.h"

namespace ks::cvtest {
namespace {

using test::kWarn;

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

TEST(ObjectLimits, ASmallestObjectOfNoWorkingPixelIsRefusedWithAWarningNamingTheRegion) {
  struct Case {
    const char* what;
    int bufferSize;
    bool objSize;
    int x, y;  // in 1/100000 of the picture
  } cases[] = {{"ObjSize 0 x 0", 64 * 48, true, 0, 0},
               {"ObjSize below one pixel", 64 * 48, true, 1000, 1000},
               {"no ObjSize on a working image of 12 x 9 pixels", 120, false, 0, 0}};
  for (const Case& c : cases) {
    test::LogCapture log;
    Scene scene(64, 48);
    IP_ObjDetectionRec& detector = scene.objectRegion("u", kMethodGaussian);
    detector.BufferSize = c.bufferSize;
    if (c.objSize) {
      detector.ObjSize.reset(newPointRec());
      detector.ObjSize->x = c.x;
      detector.ObjSize->y = c.y;
    }
    scene.start();
    EXPECT_EQ(scene.core.unitCount(), 0u) << c.what;
    EXPECT_TRUE(log.contains(kWarn, "covers no working pixel.\", region r-u (u)")) << c.what;
  }
  // One working pixel is enough.
  Scene scene(64, 48);
  IP_ObjDetectionRec& detector = scene.objectRegion("u", kMethodGaussian);
  detector.ObjSize.reset(newPointRec());
  detector.ObjSize->x = units(1, 64);
  detector.ObjSize->y = units(1, 48);
  scene.start();
  EXPECT_EQ(scene.background("u").minObjectArea(), 1);
}

TEST(ObjectLimits, ANoisyPictureKeepsAsManyObjectsAsTheSettingAllowsAndSaysSoOnce) {
  // 20 x 15 specks, each a blob of 3 x 3 working pixels once smoothed, 8
  // pixels apart; shifted by 4 pixels, no speck touches where one was.
  constexpr int kW = 160, kH = 120;
  auto specks = [](Scene& scene, int offset) {
    scene.fill(50);
    for (int y = offset; y < kH; y += 8)
      for (int x = offset; x < kW; x += 8) scene.square(x, y, 1, 255);
  };
  struct Case {
    const char* setting;
    std::size_t kept;
  } cases[] = {{"50", 50}, {nullptr, 256}};
  for (const Case& c : cases) {
    std::unique_ptr<ScopedEnv> env;
    if (c.setting) env = std::make_unique<ScopedEnv>(settings::kVisionObjectsPerPicture.environment, c.setting);
    test::LogCapture log;
    Scene scene(kW, kH);
    IP_ObjDetectionRec& detector = scene.objectRegion("u", kMethodGaussian);
    detector.Predict = 3;
    detector.ObjSize.reset(newPointRec());
    detector.ObjSize->x = units(2, kW);
    detector.ObjSize->y = units(2, kH);
    scene.start();
    scene.fill(50);
    std::int64_t time = scene.showFor(DxVr_Background::kLearnFrames - 1, kFrame);
    // Tracked specks, then specks in new places: the new ones and the lost
    // tracks that coast share the cap.
    for (int i = 0; i < 7; ++i, time += kFrame) {
      specks(scene, i < 6 ? 2 : 6);
      scene.show(time);
      ASSERT_TRUE(scene.background("u").lastObjects());
      EXPECT_EQ(scene.background("u").lastObjects()->objects.size(), c.kept) << "picture " << i;
    }
    EXPECT_EQ(log.count(kWarn, "objects in one picture: the others are not tracked"), 1) << c.kept;
  }
}

// A trajectory window past its bound would be copied whole with each
// object on every picture, and the still-object test, which needs that
// many points, would never find anything still.
TEST(ObjectLimits, ATrackStepsPastItsBoundIsHeldToItWithOneWarningAndAStillObjectIsStill) {
  test::LogCapture log;
  Scene scene(64, 48);
  scene.objectRegion("u", kMethodGaussian).TrackSteps = 1000000;
  scene.start();
  DxVr_Background& unit = scene.background("u");
  EXPECT_EQ(unit.config().TrackSteps, DxVr_Background::kMaxTrackSteps);
  EXPECT_EQ(log.count(kWarn, "region r-u (u): TrackSteps 1000000 is more than 256: trajectories of 256 points are used"),
            1);
  scene.fill(50);
  std::int64_t time = scene.showFor(DxVr_Background::kLearnFrames, kFrame);
  scene.square(24, 16, 16, 200);
  // One picture more than the window: however the first is counted, the
  // window has been full for a picture.
  for (int i = 0; i <= DxVr_Background::kMaxTrackSteps; ++i, time += kFrame) scene.show(time);
  ASSERT_TRUE(unit.lastObjects());
  ASSERT_EQ(unit.lastObjects()->objects.size(), 1u);
  const IppConnectedComp& still = *unit.lastObjects()->objects.front();
  EXPECT_EQ(still.trajectory.size(), static_cast<std::size_t>(DxVr_Background::kMaxTrackSteps));
  EXPECT_NE(still.stationarySince, 0);
  EXPECT_FALSE(still.label.empty()) << "\"stp\", then its seconds";
  EXPECT_EQ(log.count(kWarn, "TrackSteps"), 1);
}

}  // namespace
}  // namespace ks::cvtest
