#include "cvcore/base/CvCoreSettings.h"

#include <algorithm>
#include <limits>

namespace ks {
namespace {

// The tracker weighs every object against every track: 256 of each is a
// table of 65536 scores, far more objects than a scene a region watches.
constexpr std::int64_t kDefaultObjectsPerPicture = 256;

}  // namespace

std::int32_t visionObjectsPerPicture() {
  const std::int64_t n = Settings::count(settings::kVisionObjectsPerPicture, kDefaultObjectsPerPicture);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 1, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace ks
