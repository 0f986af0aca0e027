// The vision's own settings; their values come from where
// kscore/settings/Settings.h says. Read from any thread.
//
//   VisionObjectsPerPicture  ZUR_VISION_OBJECTS_PER_PICTURE  the most objects an
//                            object-detection region finds and tracks in one analysed
//                            picture (256); a noisy picture's further components are
//                            left out, with one WARN naming the region
#pragma once

#include <cstdint>

#include "kscore/settings/Settings.h"

namespace ks {

namespace settings {
inline constexpr Setting kVisionObjectsPerPicture{"VisionObjectsPerPicture", "ZUR_VISION_OBJECTS_PER_PICTURE"};
}  // namespace settings

// VisionObjectsPerPicture, at least 1.
std::int32_t visionObjectsPerPicture();

}  // namespace ks
