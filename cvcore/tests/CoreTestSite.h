// The owner's side of a vision core in tests: the regions it is given, a
// text converter, the motion measures it was sent, and timers that never
// fire. Used on the test's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "domainschema/MediaQuery.gen.h"
#include "kscore/base/ExecutionModel.h"
#include "kscore/base/UConvContext.h"

namespace ks::cvtest {

struct IdleTimer final : KsTimer {
  int start(KsTimerCallback*, std::uint32_t) override { return 1; }
  void stop() override {}
};

struct CoreTestSite : DxVr_ComputerVisionSite {
  std::unique_ptr<DX_SetImageProcessRec> regions = newDX_SetImageProcessRec();
  std::unique_ptr<UConvContext> converter = newUConvContext("big5");
  int measures = 0;
  UConvContext& textConverter() override { return *converter; }
  void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) override { measures += rec->MdCnt != 0; }
  const DX_SetImageProcessRec* imageProcessConfig() override { return regions.get(); }
};

}  // namespace ks::cvtest
