// Feeds arbitrary image-process records to the vision core: the first four
// bytes choose the picture size, its layout code (the two the core takes
// and others) and the pictures' pattern; the rest is read as a stream of
// DX_ConfigureCompVisionCore and DX_SetImageProcess records. Whatever
// parses configures a core, which then analyses and draws on enough
// pictures to pass the background model's learning, is reconfigured and
// resized once, and analyses again.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"
#include "kscore/base/AssertionException.h"
#include "kscore/base/ExecutionModel.h"
#include "kscore/base/UConvContext.h"
#include "tools/common/RecordFile.h"

namespace {

using namespace ks;

struct IdleTimer final : KsTimer {
  int start(KsTimerCallback*, std::uint32_t) override { return 1; }
  void stop() override {}
};

struct Site final : DxVr_ComputerVisionSite {
  std::unique_ptr<DX_SetImageProcessRec> regions;
  std::unique_ptr<UConvContext> converter = newUConvContext("big5");
  UConvContext& textConverter() override { return *converter; }
  void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec>) override {}
  const DX_SetImageProcessRec* imageProcessConfig() override { return regions.get(); }
};

void setSize(DxVr_ComputerVisionCore& core, int w, int h) {
  auto format = newRawVideoRec();
  format->Width = w;
  format->Height = h;
  core.setVideoFormat(*format);
}

// A square walking over a striped background, so that motion, edges and
// objects all have something to find.
void paint(std::vector<std::uint8_t>& picture, int w, int h, int bpp, int frame, std::uint8_t pattern) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool square = x >= frame * 3 && x < frame * 3 + w / 4 && y >= h / 3 && y < h / 3 + h / 4;
      const std::uint8_t v = square ? 250 : static_cast<std::uint8_t>(((x + y) & pattern) ? 90 : 140);
      std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * w + x) * bpp];
      for (int i = 0; i < bpp; ++i) p[i] = (bpp == 2 && i == 1) ? 128 : v;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static log4cplus::Initializer initializer;
  static bool quiet = [] {
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    return true;
  }();
  (void)quiet;
  if (size < 4) return 0;
  const int w = 2 * (1 + data[0] % 80);  // even, for YUY2
  const int h = 1 + data[1] % 120;
  const int code = data[2] % 4;  // 1 and 2 are the layouts the core takes
  const std::uint8_t pattern = data[3];
  std::vector<std::unique_ptr<XtagHandler>> records;
  try {
    records = tools::readRecordText(std::string(reinterpret_cast<const char*>(data + 4), size - 4), "fuzz",
                                    {{"DX_ConfigureCompVisionCore", &DX_ConfigureCompVisionCoreRec_Impl::getSchema},
                                     {"DX_SetImageProcess", &DX_SetImageProcessRec_Impl::getSchema}});
  } catch (const std::runtime_error&) {
    return 0;
  }
  Site site;
  std::unique_ptr<DX_ConfigureCompVisionCoreRec> switches;
  for (auto& rec : records) {
    if (rec->tag() == "DX_ConfigureCompVisionCore")
      switches = xtagHandlerCast<DX_ConfigureCompVisionCoreRec>(std::move(rec));
    else
      site.regions = xtagHandlerCast<DX_SetImageProcessRec>(std::move(rec));
  }
  if (!site.regions) return 0;
  if (!switches) switches = newDX_ConfigureCompVisionCoreRec();
  auto core = createComputerVisionCore(site, [] { return std::make_unique<IdleTimer>(); });
  core->setConfiguration(std::move(switches));
  core->requestReinit();
  setSize(*core, w, h);
  const int bpp = code == 2 ? 3 : 2;
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(w) * h * bpp);
  auto sample = newMediaSampleRec();
  auto run = [&](int frames, int width, int height) {
    for (int i = 1; i <= frames; ++i) {
      paint(picture, width, height, bpp, i, pattern);
      sample->T = sample->T + 400000;
      core->noteSampleTime(*sample);
      core->processFrame(picture.data(), width * bpp, code);
    }
  };
  run(14, w, h);
  // Reconfigured with the same regions (units kept), then a new size (units rebuilt).
  core->requestReinit();
  setSize(*core, w, h);
  run(2, w, h);
  const int w2 = w + 8, h2 = h + 6;
  picture.resize(static_cast<std::size_t>(w2) * h2 * bpp);
  setSize(*core, w2, h2);
  run(12, w2, h2);
  return 0;
}
