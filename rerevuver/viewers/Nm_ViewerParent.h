// What the matrix viewers share about their windows: the parent a Window
// record names, and the ":auto_fit:" check that keeps a child window over
// its parent's whole client area. On the viewer's thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gfx/window/Window.h"

namespace ks {

class Nm_Conv;

// How often a matrix viewer fits its cells to its window.
inline constexpr std::uint32_t kFitPeriodMs = 1000;

// Empty: 0 (a top-level window). "global.hwnd." + name: that property of
// the script that created the registry, as a decimal handle (0 when it is
// missing). "hwnd:" + decimal handle. Otherwise the window of the Window
// conversation of that name. The conversation's site is asked only for
// the forms that need it.
win::HWND resolveViewerParent(const Nm_Conv& viewer, const std::string& parent);

// Moves and sizes `hwnd` over its parent's client area when it is not;
// a top-level window or a window that is gone is left alone.
void fitToParent(win::HWND hwnd);

}  // namespace ks
