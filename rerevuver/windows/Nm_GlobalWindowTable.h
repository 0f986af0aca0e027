// Windows published under their conversation's name by the Window option
// ":global:", for code outside the engine that needs a viewer's handle
// (a program that snapshots or titles it). Process-wide; any thread, under
// the static-initialisation lock.
#pragma once

#include <string>

#include "platform/msg/Msg.h"

namespace ks {

// Replaces an earlier entry of the name.
void setGlobalWindow(const std::string& name, win::HWND hwnd);
// 0 when no window was published under the name.
win::HWND globalWindow(const std::string& name);

}  // namespace ks
