// What readers of a stream update rely on. An update may arrive without a
// camera configuration (or one built in code without a driver name); whoever
// routes it by its driver gets a clear assertion instead of reading through
// a missing child. Any thread; the record is not kept.
#pragma once

#include <string>

namespace ks {

class UpdateNetVideoStreamRec;

// The Driver of the update's CameraConfig. Raises
// "rec.CameraConfig && \"UpdateNetVideoStream without CameraConfig\"" or
// "!Driver.empty() && \"CameraConfig without Driver\"".
const std::string& streamDriverOf(const UpdateNetVideoStreamRec& rec);

}  // namespace ks
