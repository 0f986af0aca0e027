/*
 * Turns the parent text of a Window record into a window handle, and moves a child window back
 * over its parent's client area when the two have drifted apart.
 */
#include "rerevuver/viewers/Nm_ViewerParent.h"

#include <cstdlib>

#include "kscore/base/SharedObj.h"
#include "nvrshared/TextUtil.h"
#include "qcfloader/interpreter/ExecutionContext.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "rerevuver/conversations/Nm_Conv.h"
#include "rerevuver/conversations/Nm_ConvSite.h"
#include "rerevuver/windows/Nm_Window.h"

namespace ks {
namespace {

constexpr char kGlobalHwndPrefix[] = "global.hwnd.";
constexpr char kHwndPrefix[] = "hwnd:";

}  // namespace

win::HWND resolveViewerParent(const Nm_Conv& viewer, const std::string& parent) {
  if (parent.empty()) return 0;
  Nm_ConvSite& site = viewer.site();
  // The prefixes are tested before the conversation lookup, so a text that starts with one is
  // never taken for a conversation's name.
  if (startsWith(parent, kGlobalHwndPrefix)) {
    // A property of the script that created the service; a missing one
    // gives a top-level window.
    ExecutionContext* primary = site.context().primaryContext();  // one reference for us
    // ctx must hold the object before our own reference is released, so that it lives through the
    // property lookup.
    SharedRef<ExecutionContext> ctx(primary);
    primary->release();
    const PropertyRec* prop = ctx->property(parent);
    return prop ? static_cast<win::HWND>(std::atoi(prop->Value.c_str())) : 0;
  }
  // sizeof counts the terminating zero, so 6 - 1 = 5 characters are skipped and "hwnd:1234" gives
  // 1234.
  if (startsWith(parent, kHwndPrefix))
    return static_cast<win::HWND>(std::atoi(parent.c_str() + sizeof(kHwndPrefix) - 1));
  return site.findConv(parent).asWindow()->hwnd();
}

void fitToParent(win::HWND hwnd) {
  const win::HWND parent = win::GetParent(hwnd);
  // A top-level window has no parent client area to fit.
  if (!parent || !win::IsWindow(hwnd)) return;
  win::RECT client, window;
  if (!win::GetClientRect(parent, &client) || !win::GetWindowRect(hwnd, &window)) return;
  // GetWindowRect answers in screen coordinates. With the parent's client area at 100, 100 and the
  // child at 110, 130, the corner maps to 10, 30, so the child is moved.
  win::POINT corner{window.left, window.top};
  win::MapWindowPoints(0, parent, &corner, 1);
  // A window that already fits is left alone, so the periodic check causes no needless moves.
  if (window.right - window.left == client.right && window.bottom - window.top == client.bottom && corner.x == 0 &&
      corner.y == 0)
    return;
  win::SetWindowPos(hwnd, 0, 0, 0, client.right, client.bottom, win::SWP_NOOWNERZORDER);
}

}  // namespace ks
