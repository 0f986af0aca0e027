// The objects found in one analysed picture, with that picture's time.
// Owned by the background unit's history (the last three pictures); its
// objects are owned by it. Used on the unit's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cvcore/geometry/IppConnectedComp.h"

namespace ks {

struct FrameMetadata {
  std::vector<std::unique_ptr<IppConnectedComp>> objects;
  std::int64_t time = 0;
};

}  // namespace ks
