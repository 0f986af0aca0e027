// The computer vision of one thread viewer: the image process its
// conversation set, the level the recorder confirmed ("cv.status.connection":
// 0 none, 1 motion only, 2 and above everything), the configuration made of
// the two and the vision core that runs it on every decoded picture.
//
// Owned by its thread viewer, which is the core's site; used on the viewer's
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"

namespace ks {

class Nm_ViewerVision {
 public:
  // Kept when it has at least one region, else cleared.
  void setImageProcess(std::unique_ptr<DX_SetImageProcessRec> rec);
  // Only "cv.status.connection" is read: Verb 1 stops the vision, any other
  // keeps the record as the confirmed level.
  void setRequestInfo(std::unique_ptr<MQ_MRQInfoRec> rec);

  // The configuration for the confirmed level, replacing the previous one;
  // false, with the core deleted, when no vision is to run.
  bool configure();
  // Makes the core when there is none (overlays drawn unless `overlay` is
  // false), then asks it to start over on `raw`'s pictures when given.
  void start(DxVr_ComputerVisionSite& site, bool overlay, const RawVideoRec* raw);
  // Deletes the core and forgets the confirmed level.
  void stop();

  // The largest BufferSize over the configuration's regions: that of object
  // detection where a region has it, else that of motion detection.
  std::int64_t pixelBudget() const;

  DxVr_ComputerVisionCore* core() const { return core_.get(); }
  const DX_SetImageProcessRec* config() const { return config_.get(); }

  // In the order the viewer lets go of them.
  void release();

 private:
  std::unique_ptr<DX_SetImageProcessRec> imageProcess_;
  std::unique_ptr<MQ_MRQInfoRec> status_;
  std::unique_ptr<DX_SetImageProcessRec> config_;
  std::unique_ptr<DxVr_ComputerVisionCore> core_;
};

}  // namespace ks
