/*
 * Combines the stored image process with the confirmed level and ties the core's lifetime to the
 * result. The two setters store these inputs, configure() derives a configuration from them, and
 * start() makes the core or asks a present one to begin again.
 */
#include "rerevuver/threadviewer/Nm_ViewerVision.h"

#include <algorithm>
#include <cstdlib>

namespace ks {
namespace {

constexpr std::int32_t kVerbStopVision = 1;
// Object detection runs from this confirmed level on; below it, motion only.
constexpr int kObjectDetectionLevel = 2;

}  // namespace

void Nm_ViewerVision::setImageProcess(std::unique_ptr<DX_SetImageProcessRec> rec) {
  if (rec && !rec->ImageProcess.empty())
    imageProcess_ = std::move(rec);
  else
    imageProcess_.reset();
}

void Nm_ViewerVision::setRequestInfo(std::unique_ptr<MQ_MRQInfoRec> rec) {
  if (rec->Name != "cv.status.connection") return;
  // With the record gone, the next configure() reads level 0 and deletes the core; nothing is torn
  // down here.
  if (rec->Verb == kVerbStopVision)
    status_.reset();
  else
    status_ = std::move(rec);
}

bool Nm_ViewerVision::configure() {
  // Without a record, or with a Value that has no leading number, the level is 0.
  const int level = status_ ? std::atoi(status_->Value.c_str()) : 0;
  if (!imageProcess_ || level == 0) {
    core_.reset();
    return false;
  }
  // Detection is stripped from a clone: at level 1 imageProcess_ keeps its detection settings for
  // a later level 2.
  std::unique_ptr<DX_SetImageProcessRec> copy = imageProcess_->clone();
  if (level < kObjectDetectionLevel)
    for (ImageProcessRec* region : copy->ImageProcess)
      if (region) region->IP_ObjDetection.reset();
  if (copy->ImageProcess.empty()) {
    core_.reset();
    return false;
  }
  config_ = std::move(copy);
  return true;
}

void Nm_ViewerVision::start(DxVr_ComputerVisionSite& site, bool overlay, const RawVideoRec* raw) {
  // An existing core keeps the overlay setting it was made with.
  if (!core_) {
    core_ = createComputerVisionCore(site);
    std::unique_ptr<DX_ConfigureCompVisionCoreRec> config = newDX_ConfigureCompVisionCoreRec();
    config->Capture = true;
    config->Overlay = overlay;
    config->SmartSearch = false;
    core_->setConfiguration(std::move(config));
  }
  core_->requestReinit();
  if (raw) core_->setVideoFormat(*raw);
}

void Nm_ViewerVision::stop() {
  core_.reset();
  status_.reset();
}

std::int64_t Nm_ViewerVision::pixelBudget() const {
  std::int64_t budget = 0;
  if (!config_) return 0;
  for (ImageProcessRec* region : config_->ImageProcess) {
    if (!region) continue;
    // A region with neither detector counts as 0; sizes 76800 and 307200 give 307200.
    std::int64_t size = 0;
    if (region->IP_ObjDetection)
      size = region->IP_ObjDetection->BufferSize;
    else if (region->IP_SoftMotion)
      size = region->IP_SoftMotion->BufferSize;
    budget = std::max(budget, size);
  }
  return budget;
}

void Nm_ViewerVision::release() {
  status_.reset();
  imageProcess_.reset();
  core_.reset();
  config_.reset();
}

}  // namespace ks
