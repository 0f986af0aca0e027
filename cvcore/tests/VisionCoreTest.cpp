// The vision core's picture loop and unit set as its owner drives them: a
// picture is analysed once per new sample time, a reinit with the same
// ChgUuid keeps a unit's learned state while a new ChgUuid or a new picture
// size rebuilds it, unknown layouts are passed over, and a unit that cannot
// be configured leaves the others running. (The detectors themselves are
// tested through cvreplay on clips.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"
#include "kscore/base/ExecutionModel.h"
#include "kscore/base/UConvContext.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

constexpr int kCoreW = 64, kCoreH = 48;
using test::kWarn;

struct IdleTimer final : KsTimer {
  int start(KsTimerCallback*, std::uint32_t) override { return 1; }
  void stop() override {}
};

struct Site final : DxVr_ComputerVisionSite {
  std::unique_ptr<DX_SetImageProcessRec> regions = newDX_SetImageProcessRec();
  std::unique_ptr<UConvContext> converter = newUConvContext("big5");
  int measures = 0;
  UConvContext& textConverter() override { return *converter; }
  void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) override { measures += rec->MdCnt != 0; }
  const DX_SetImageProcessRec* imageProcessConfig() override { return regions.get(); }

  void motionRegion(const std::string& uuid, int bufferSize) {
    auto region = newImageProcessRec();
    region->RegionName = "r-" + uuid;
    region->ChgUuid = uuid;
    region->IP_SoftMotion.reset(newIP_SoftMotionRec());
    region->IP_SoftMotion->BufferSize = bufferSize;
    region->IP_SoftMotion->Threshold = 20;
    regions->ImageProcess.append(std::move(region));
  }
};

struct Owner {
  Site site;
  std::unique_ptr<DxVr_ComputerVisionCore> core;
  std::vector<std::uint8_t> picture;
  std::unique_ptr<MediaSampleRec> sample = newMediaSampleRec();
  int width = kCoreW, height = kCoreH;

  void start() {
    core = createComputerVisionCore(site, [] { return std::make_unique<IdleTimer>(); });
    auto config = newDX_ConfigureCompVisionCoreRec();
    config->Capture = true;
    core->setConfiguration(std::move(config));
    core->requestReinit();
    resize(kCoreW, kCoreH);
  }
  void resize(int w, int h) {
    width = w, height = h;
    auto format = newRawVideoRec();
    format->Width = w;
    format->Height = h;
    core->setVideoFormat(*format);
    picture.assign(static_cast<std::size_t>(w) * h * 2, 0);
  }
  // A YUY2 picture, dark or bright all over: every pixel changes between the two.
  void show(std::int64_t time, bool bright, int code = 1) {
    for (std::size_t i = 0; i < picture.size(); i += 2) picture[i] = bright ? 200 : 40, picture[i + 1] = 128;
    sample->T = time;
    core->noteSampleTime(*sample);
    core->processFrame(picture.data(), width * 2, code);
  }
};

TEST(VisionCore, APictureIsAnalysedOncePerNewSampleTime) {
  Owner o;
  o.site.motionRegion("a", 4096);
  o.start();
  o.show(10, false);
  o.show(20, true);
  EXPECT_EQ(o.site.measures, 1);
  // The same picture handed over again, and a sample of the same time.
  o.core->processFrame(o.picture.data(), kCoreW * 2, 1);
  o.show(20, false);
  EXPECT_EQ(o.site.measures, 1);
  // Had that dark picture been analysed, this one would show no change.
  o.show(30, false);
  EXPECT_EQ(o.site.measures, 2);
}

TEST(VisionCore, AReinitKeepsAUnitOfTheSameChgUuidAndANewUuidOrSizeRebuildsIt) {
  struct Case {
    const char* what;
    bool newUuid;
    bool newSize;
    int measuresAfter;  // on the first picture after the change
  } cases[] = {{"same ChgUuid: the previous picture is remembered", false, false, 1},
               {"new ChgUuid: a new unit, whose first picture compares with nothing", true, false, 0},
               {"new size: every unit rebuilt", false, true, 0}};
  for (const Case& c : cases) {
    Owner o;
    o.site.motionRegion("a", 4096);
    o.start();
    o.show(10, false);
    if (c.newUuid) {
      o.site.regions = newDX_SetImageProcessRec();
      o.site.motionRegion("b", 4096);
    }
    o.core->requestReinit();
    if (c.newSize)
      o.resize(kCoreW + 16, kCoreH + 16);
    else
      o.resize(kCoreW, kCoreH);
    o.show(20, true);
    EXPECT_EQ(o.site.measures, c.measuresAfter) << c.what;
  }
}

TEST(VisionCore, UnknownLayoutsArePassedOverAndTheNextPictureIsStillAnalysed) {
  Owner o;
  o.site.motionRegion("a", 4096);
  o.start();
  o.show(10, false);
  o.show(20, true, 7);
  EXPECT_EQ(o.site.measures, 0);
  o.core->processFrame(o.picture.data(), kCoreW * 2, 1);
  EXPECT_EQ(o.site.measures, 1);
}

TEST(VisionCore, ARegionThatCannotBeConfiguredIsWarnedAboutAndTheOthersRun) {
  test::LogCapture log;
  Owner o;
  o.site.motionRegion("tiny", 16);  // a working image of 4 x 3 pixels
  o.site.motionRegion("good", 4096);
  o.start();
  EXPECT_TRUE(log.contains(kWarn, "Background too small.\", region r-tiny (tiny)"));
  o.show(10, false);
  o.show(20, true);
  EXPECT_EQ(o.site.measures, 1);
  // No picture size yet, or none at all: a warning, and nothing analysed.
  o.core->requestReinit();
  o.resize(0, 0);
  EXPECT_TRUE(log.contains(kWarn, "no analysis of pictures of 0x0"));
  o.show(30, false);
  EXPECT_EQ(o.site.measures, 1);
}

}  // namespace
}  // namespace ks
