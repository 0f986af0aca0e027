// What bounds an object-detection region's work and keeps its alarms
// honest: a smallest object of no working pixel is refused, a picture's
// objects are capped by VisionObjectsPerPicture with one warning, and a
// TrackSteps too short to show movement takes a working trajectory window.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "cvcore/base/CvCoreSettings.h"
#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/tests/CoreTestSite.h"
#include "cvcore/vision/DxVr_Background.h"
#include "cvcore/vision/DxVr_ComputerVisionCoreImpl.h"
#include "domainschema/MediaRecords.gen.h"
#include "testsupport/LogCapture.h"

// Named apart: test files are compiled together in batches.
namespace ks::objectlimits {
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

// An object-detection region over the whole picture, analysed at the
// picture's own size, with the Gaussian model.
std::unique_ptr<ImageProcessRec> objectRegion(int width, int height) {
  auto region = newImageProcessRec();
  region->RegionName = "hall";
  region->ChgUuid = "u";
  region->IP_ObjDetection.reset(newIP_ObjDetectionRec());
  region->IP_ObjDetection->BufferSize = width * height;
  region->IP_ObjDetection->Method = 1;
  return region;
}

struct Replay {
  cvtest::CoreTestSite site;
  DxVr_ComputerVisionCoreImpl core{site, [] { return std::make_unique<cvtest::IdleTimer>(); }};
  int width, height;
  std::vector<std::uint8_t> picture;
  std::unique_ptr<MediaSampleRec> sample = newMediaSampleRec();
  std::int64_t time = 0;

  Replay(std::unique_ptr<ImageProcessRec> region, int w, int h) : width(w), height(h) {
    site.regions->ImageProcess.append(std::move(region));
    core.setConfiguration(newDX_ConfigureCompVisionCoreRec());
    core.requestReinit();
    auto format = newRawVideoRec();
    format->Width = w;
    format->Height = h;
    core.setVideoFormat(*format);
  }
  DxVr_Background* unit() const { return static_cast<DxVr_Background*>(core.unit("u")); }

  // A dark YUY2 picture with a bright pixel every `spacing` pixels in both
  // directions from (offset, offset); none with spacing 0.
  void show(int spacing = 0, int offset = 0) {
    picture.assign(static_cast<std::size_t>(width) * height * 2, 128);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const bool dot = spacing && x % spacing == offset && y % spacing == offset;
        picture[(static_cast<std::size_t>(y) * width + x) * 2] = dot ? 255 : 50;
      }
    sample->T = time += 400000;
    core.noteSampleTime(*sample);
    core.processFrame(picture.data(), width * 2, 1);
  }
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
    auto region = objectRegion(64, 48);
    region->IP_ObjDetection->BufferSize = c.bufferSize;
    if (c.objSize) {
      region->IP_ObjDetection->ObjSize.reset(newPointRec());
      region->IP_ObjDetection->ObjSize->x = c.x;
      region->IP_ObjDetection->ObjSize->y = c.y;
    }
    Replay r(std::move(region), 64, 48);
    EXPECT_EQ(r.core.unitCount(), 0u) << c.what;
    EXPECT_TRUE(log.contains(kWarn, "covers no working pixel.\", region hall (u)")) << c.what;
  }
  // One working pixel is enough.
  auto region = objectRegion(64, 48);
  region->IP_ObjDetection->ObjSize.reset(newPointRec());
  region->IP_ObjDetection->ObjSize->x = 1563;  // 1 of 64
  region->IP_ObjDetection->ObjSize->y = 2084;  // 1 of 48
  Replay r(std::move(region), 64, 48);
  ASSERT_TRUE(r.unit());
  EXPECT_EQ(r.unit()->minObjectArea(), 1);
}

TEST(ObjectLimits, ANoisyPictureKeepsAsManyObjectsAsTheSettingAllowsAndSaysSoOnce) {
  // 20 x 15 specks, each a blob of 3 x 3 working pixels once smoothed.
  constexpr int kW = 160, kH = 120;
  struct Case {
    const char* setting;
    std::size_t kept;
  } cases[] = {{"50", 50}, {nullptr, 256}};
  for (const Case& c : cases) {
    std::unique_ptr<ScopedEnv> env;
    if (c.setting) env = std::make_unique<ScopedEnv>(settings::kVisionObjectsPerPicture.environment, c.setting);
    test::LogCapture log;
    auto region = objectRegion(kW, kH);
    region->IP_ObjDetection->TrackSteps = 5;
    region->IP_ObjDetection->Predict = 3;
    region->IP_ObjDetection->ObjSize.reset(newPointRec());
    region->IP_ObjDetection->ObjSize->x = 1250;  // 2 of 160
    region->IP_ObjDetection->ObjSize->y = 1667;  // 2 of 120
    Replay r(std::move(region), kW, kH);
    ASSERT_TRUE(r.unit());
    for (int i = 0; i < DxVr_Background::kLearnFrames - 1; ++i) r.show();
    // Tracked specks, then specks in new places: the new ones and the lost
    // tracks that coast share the cap.
    for (int i = 0; i < 7; ++i) {
      r.show(8, i < 6 ? 2 : 6);
      ASSERT_TRUE(r.unit()->lastObjects());
      EXPECT_EQ(r.unit()->lastObjects()->objects.size(), c.kept) << "picture " << i;
    }
    EXPECT_EQ(log.count(kWarn, "objects in one picture: the others are not tracked"), 1) << c.kept;
  }
}

}  // namespace
}  // namespace ks::objectlimits
