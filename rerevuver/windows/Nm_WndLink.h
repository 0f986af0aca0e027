// Between a window implementation (the procedure object on the window) and
// the raw viewer window that owns it. Called on the window's thread.
#pragma once

#include "platform/msg/Msg.h"

namespace ks {

class Nm_WndLink {
 public:
  virtual ~Nm_WndLink() = default;
  // The window is gone (after WM_NCDESTROY); its implementation with it.
  virtual void onFinalMessage() = 0;
  // A message of message map `mapId`; true when handled, with `result`.
  // Unhandled messages go to the window's previous procedure.
  virtual bool processWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                    win::LRESULT& result, int mapId) {
    (void)hwnd, (void)msg, (void)wParam, (void)lParam, (void)result, (void)mapId;
    return false;
  }
};

}  // namespace ks
