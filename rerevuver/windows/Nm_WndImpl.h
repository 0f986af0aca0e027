// The procedure object of one viewer window: a window it creates in the
// viewers' window class, or an existing window of the same thread that it
// subclasses. Messages go to its link first, then to the procedure the
// window had before (the default processing for a window it created).
//
// Owned by its Nm_RawWnd. After WM_NCDESTROY it tells the link, which lets
// it go; an unhooked implementation (its owner is being deleted) is freed
// by that owner. Used only on the window's thread.
#pragma once

#include "platform/gfx/window/Window.h"
#include "rerevuver/windows/Nm_WndLink.h"

namespace ks {

class Nm_WndImpl final : public win::WindowProc {
 public:
  explicit Nm_WndImpl(Nm_WndLink* link) : link_(link) {}
  ~Nm_WndImpl() override;
  Nm_WndImpl(const Nm_WndImpl&) = delete;
  Nm_WndImpl& operator=(const Nm_WndImpl&) = delete;

  // A new window of the viewers' class on the calling thread; 0 on failure.
  win::HWND create(win::HWND parent, const win::RECT& rect, win::DWORD style, win::DWORD exStyle);
  // Installs this procedure on an existing window of the calling thread,
  // keeping the one it replaces; false when the window cannot be taken.
  bool subclass(win::HWND hwnd);
  // The link hears nothing more; messages go straight to the previous procedure.
  void unhook() { link_ = nullptr; }

  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;
  void onFinalMessage(win::HWND hwnd) override;

 private:
  Nm_WndLink* link_;
  win::WindowProc* previous_ = nullptr;
};

}  // namespace ks
