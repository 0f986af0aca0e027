// What has a window: the viewer conversations expose their window handle
// through it, so other conversations can parent windows on them. Used on
// the thread that owns the window.
#pragma once

#include "platform/msg/Msg.h"

namespace ks {

class Nm_HWnd {
 public:
  virtual ~Nm_HWnd() = default;
  // The window handle; 0 when creation or subclassing failed.
  virtual win::HWND hwnd() const = 0;
};

}  // namespace ks
