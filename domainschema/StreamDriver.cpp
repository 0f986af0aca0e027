/*
 * Checks that a stream update names a driver and returns that name.
 */
#include "domainschema/StreamDriver.h"

#include "domainschema/VideoDriver.gen.h"

namespace ks {

const std::string& streamDriverOf(const UpdateNetVideoStreamRec& rec) {
  KS_CHECK(rec.CameraConfig, "rec.CameraConfig && \"UpdateNetVideoStream without CameraConfig\"");
  // Refers into the record, so the result must not outlive it.
  const std::string& driver = rec.CameraConfig->Driver;
  KS_CHECK(!driver.empty(), "!Driver.empty() && \"CameraConfig without Driver\"");
  return driver;
}

}  // namespace ks
