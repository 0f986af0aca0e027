#include "rerevuver/windows/Nm_WndImpl.h"

#include <mutex>
#include <utility>

namespace ks {
namespace {

constexpr char16_t kClassName[] = u"Nm_RawWnd";

void registerViewerClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    win::WNDCLASSEXW wc;
    wc.style = win::CS_HREDRAW | win::CS_VREDRAW | win::CS_DBLCLKS;
    wc.hbrBackground = static_cast<win::HBRUSH>(win::COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    win::RegisterClassExW(&wc);
  });
}

}  // namespace

Nm_WndImpl::~Nm_WndImpl() = default;

win::HWND Nm_WndImpl::create(win::HWND parent, const win::RECT& rect, win::DWORD style, win::DWORD exStyle) {
  registerViewerClass();
  return win::CreateWindowExW(exStyle, kClassName, u"", style, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, parent, this);
}

bool Nm_WndImpl::subclass(win::HWND hwnd) {
  // The previous procedure may be none (the default processing), so success
  // is told by what the window runs afterwards.
  previous_ = win::SetWindowProc(hwnd, this);
  return win::GetWindowProc(hwnd) == this;
}

win::LRESULT Nm_WndImpl::windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  win::LRESULT result = 0;
  if (link_ && link_->processWindowMessage(hwnd, msg, wParam, lParam, result, 0)) return result;
  return win::CallWindowProc(previous_, hwnd, msg, wParam, lParam);
}

void Nm_WndImpl::onFinalMessage(win::HWND) {
  // The link owns this object and lets it go here: nothing of it may be
  // touched after the call.
  if (Nm_WndLink* link = std::exchange(link_, nullptr)) link->onFinalMessage();
}

}  // namespace ks
