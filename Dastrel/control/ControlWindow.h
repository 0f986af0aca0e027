// The control's window: with no hosting window (the page lives in another
// process) a top-level window of 500 x 500 that the display shows, painted
// with the control's version text, the parent of embedded players. When no
// screen shows it, the newest control's window is written to a snapshot
// file now and then, so what the control shows can be looked at. Owned by
// the control; created, painted and destroyed on the control's thread.
#pragma once

#include <string>

#include "platform/gfx/window/Window.h"

namespace ks {

class ControlWindow final : public win::WindowProc {
 public:
  class Owner {
   public:
    virtual ~Owner() = default;
    // WM_DESTROY, before the default handling.
    virtual void onWindowDestroy() = 0;
  };

  // The window exists when the constructor returns (0 if it could not be made).
  explicit ControlWindow(Owner& owner);
  ~ControlWindow() override;
  ControlWindow(const ControlWindow&) = delete;
  ControlWindow& operator=(const ControlWindow&) = delete;

  win::HWND hwnd() const { return hwnd_; }
  // The client area's width and height; 0 x 0 once the window is gone.
  win::RECT clientRect() const;

  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

  // "Tavrel (Version: 930)".
  static const std::u16string& versionText();

 private:
  void paint();
  void snapshot();

  Owner& owner_;
  win::HWND hwnd_ = 0;
  bool snapshotSaid_ = false;
};

}  // namespace ks
