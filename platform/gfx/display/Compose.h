// Internal to platform/gfx: a window's pixels with its visible children.
#pragma once

#include "platform/gfx/display/Display.h"

namespace ks::win::gfx {

bool compose(HWND hwnd, WindowImage& out);

}  // namespace ks::win::gfx
