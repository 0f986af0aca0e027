/*
 * Supplies a vision core that does no analysis: it stores its configuration, ignores formats,
 * sample times and pictures, and never sends feedback to its site.
 */
#include "rerevuver/vision/DxVr_ComputerVision.h"

namespace ks {
namespace {

class NullVisionCore final : public DxVr_ComputerVisionCore {
 public:
  explicit NullVisionCore(DxVr_ComputerVisionSite& site) : site_(site) {}
  void setConfiguration(const DxVr_CoreConfiguration& config) override { config_ = config; }
  // Asks the site for its configuration but discards the answer, so nothing is reinitialised.
  void requestReinit() override { (void)site_.imageProcessConfig(); }
  void setVideoFormat(const RawVideoRec&) override {}
  void noteSampleTime(std::int64_t) override {}
  void processFrame(std::uint8_t*, int, int) override {}

 private:
  DxVr_ComputerVisionSite& site_;
  DxVr_CoreConfiguration config_;
};

}  // namespace

std::unique_ptr<DxVr_ComputerVisionCore> createComputerVisionCore(DxVr_ComputerVisionSite& site) {
  return std::make_unique<NullVisionCore>(site);
}

}  // namespace ks
