#include "platform/msg/NextRound.h"

namespace ks::win {
namespace {

// A posted message runs once the messages posted before it have, on the
// next pass of the thread's loop.
constexpr UINT kNextRound = WM_USER + 1;

}  // namespace

NextRound::~NextRound() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

bool NextRound::ask() {
  if (asked_) return true;
  if (!hwnd_ || !IsWindow(hwnd_)) hwnd_ = CreateWindowEx(HWND_MESSAGE, this);
  asked_ = hwnd_ && PostMessage(hwnd_, kNextRound, 0, 0);
  return asked_;
}

LRESULT NextRound::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kNextRound) {
    // Asked again while it runs, the work runs on the round after.
    asked_ = false;
    work_();
    return 0;
  }
  if (msg == WM_NCDESTROY) hwnd_ = 0;
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace ks::win
