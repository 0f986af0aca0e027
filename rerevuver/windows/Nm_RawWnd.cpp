#include "rerevuver/windows/Nm_RawWnd.h"

#include <atomic>

#include "platform/gfx/display/Display.h"
#include "platform/gfx/window/Window.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/base/UserNotices.h"

namespace ks {
namespace {

// Without a display a script's windows live in memory only, and a user who
// started it to watch would see nothing happen: said once for the process,
// by the first top-level window.
void sayIfNotOnScreen() {
  static std::atomic<bool> said{false};
  if (said.load() || userNoticesLeftToTheProgram()) return;
  const std::string why = win::WhyNotOnScreen();
  if (why.empty() || said.exchange(true)) return;
  LOG4CPLUS_WARN(rerevuverLogger(), "no display (" << why << "): the windows are not shown");
}

}  // namespace

Nm_RawWnd::Nm_RawWnd() = default;

Nm_RawWnd::~Nm_RawWnd() { destroyWindow(); }

win::DWORD Nm_RawWnd::styleFor(win::HWND parent, const std::string& options) {
  if (parent) return win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPCHILDREN;
  win::DWORD style = win::WS_VISIBLE | win::WS_CLIPCHILDREN | win::WS_CAPTION | win::WS_SYSMENU;
  if (options.find(":rtspsvr:") == std::string::npos) style |= win::WS_THICKFRAME;
  return style;
}

bool Nm_RawWnd::hasWindowOption(const char* word) const {
  return rec_ && rec_->Options.find(word) != std::string::npos;
}

void Nm_RawWnd::create(win::HWND parent, std::unique_ptr<NMWindowRec> rec) {
  // A second Window record would otherwise leave the first window behind
  // with a procedure that nobody owns any more.
  destroyWindow();
  const win::DWORD style = styleFor(parent, rec->Options);
  rec_ = std::move(rec);
  impl_ = std::make_unique<Nm_WndImpl>(this);
  if (rec_->SubclassWnd != 0) {
    const auto target = static_cast<win::HWND>(rec_->SubclassWnd);
    hwnd_ = impl_->subclass(target) ? target : 0;
  } else {
    // A record's numbers may lie anywhere an int reaches; what the window
    // layer takes of them never overflows when added.
    const int left = win::WindowPositionTaken(rec_->Left), top = win::WindowPositionTaken(rec_->Top);
    const win::RECT rect{left, top, left + win::WindowSideTaken(rec_->Width), top + win::WindowSideTaken(rec_->Height)};
    hwnd_ = impl_->create(parent, rect, style, 0);
  }
  if (!hwnd_) impl_.reset();
  if (hwnd_ && !parent && rec_->SubclassWnd == 0) sayIfNotOnScreen();
  initWndDerived();
}

bool Nm_RawWnd::processWindowMessage(win::HWND, win::UINT msg, win::WPARAM, win::LPARAM lParam,
                                     win::LRESULT& result, int mapId) {
  if (mapId != 0) return false;
  result = 0;
  switch (msg) {
    case win::WM_CLOSE:
      if (!hasWindowOption(":quit_on_close:")) return false;
      win::PostQuitMessage(0);
      result = 1;
      return true;
    case win::WM_PAINT:
      onPaint();
      return false;
    case win::WM_SIZE:
      onSize(win::LOWORD(static_cast<std::uintptr_t>(lParam)), win::HIWORD(static_cast<std::uintptr_t>(lParam)));
      return false;
    case win::WM_ERASEBKGND: {
      bool handled = false;
      onEraseBackground(handled);
      return handled;
    }
    default:
      return false;
  }
}

void Nm_RawWnd::onFinalMessage() {
  // The window is gone and its implementation with it; the handle is kept,
  // so a later use finds no window rather than another one.
  impl_.reset();
}

void Nm_RawWnd::destroyWindow() {
  if (!impl_) return;
  impl_->unhook();
  if (win::IsWindow(hwnd_)) {
    win::ShowWindow(hwnd_, win::SW_HIDE);
    win::SetParent(hwnd_, 0);
    win::DestroyWindow(hwnd_);
  }
  // A window that outlives the call (another thread's) still runs the
  // procedure: it is left to the window rather than freed under it.
  if (win::IsWindow(hwnd_))
    impl_.release();
  else
    impl_.reset();
}

}  // namespace ks
