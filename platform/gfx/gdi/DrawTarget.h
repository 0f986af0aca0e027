// Internal to platform/gfx: memory a device context draws into, locked for
// the duration of one drawing call. Implemented by windows, bitmaps and
// Direct3D surfaces.
#pragma once

#include <memory>

#include "platform/gfx/gdi/Raster.h"

namespace ks::win::gdi {

class DrawTarget {
 public:
  virtual ~DrawTarget() = default;
  // Fills `canvas` (clip: the whole canvas) and holds the memory's lock;
  // false when there is nothing to draw into any more.
  virtual bool lock(Canvas& canvas) = 0;
  // `changed`: pixels were written.
  virtual void unlock(bool changed) = 0;
  // Two targets on the same memory share one lock.
  virtual const void* identity() const { return this; }
};

// A device context on `target` (GetDC of a Direct3D surface).
HDC createTargetDC(std::shared_ptr<DrawTarget> target);

}  // namespace ks::win::gdi
