// Composing a window's pixels with those of its visible children, for
// snapshots and the display back end.
#include "platform/gfx/display/Compose.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/window/WindowState.h"

namespace ks::win::gfx {
namespace {

void composeInto(WindowState& w, WindowImage& out, const std::vector<std::shared_ptr<WindowState>>& all) {
  {
    // Size and pixels are copied under one lock so that they match. It is released before the
    // children are visited, so no two pixel locks are held together.
    std::lock_guard<std::mutex> lock(w.frame.mutex);
    out.width = w.frame.width;
    out.height = w.frame.height;
    out.pixels = w.frame.pixels;
  }
  for (const auto& child : all) {
    if (child.get() == &w || GetParent(child->hwnd) != w.hwnd) continue;
    int cx, cy;
    {
      std::lock_guard<std::mutex> lock(child->mutex);
      // Skipping a hidden child skips its descendants too, since the recursion below is not
      // reached.
      if ((child->style & (WS_CHILD | WS_VISIBLE)) != (WS_CHILD | WS_VISIBLE)) continue;
      cx = child->x;
      cy = child->y;
    }
    WindowImage sub;
    composeInto(*child, sub, all);
    // Clips the child to its parent: with cx = -10, a child 50 wide and a parent 30 wide, x0 is 0
    // and x1 is 30, so each row copies 30 pixels from the child's column 10.
    const int x0 = std::max(0, cx), y0 = std::max(0, cy);
    const int x1 = std::min(out.width, cx + sub.width), y1 = std::min(out.height, cy + sub.height);
    for (int y = y0; y < y1; ++y)
      std::copy_n(sub.pixels.begin() + static_cast<std::ptrdiff_t>(y - cy) * sub.width + (x0 - cx),
                  std::max(0, x1 - x0), out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * out.width + x0);
  }
}

}  // namespace

bool compose(HWND hwnd, WindowImage& out) {
  auto w = findWindow(hwnd);
  if (!w) return false;
  // One window list serves the whole recursion.
  composeInto(*w, out, allWindows());
  return true;
}

}  // namespace ks::win::gfx
