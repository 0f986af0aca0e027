#include "platform/msg/NextRound.h"

namespace ks::win {
namespace {

// A posted message runs once the messages posted before it have, on the
// next pass of the thread's loop.
constexpr UINT kNextRound = WM_USER + 1;
constexpr std::uintptr_t kLaterTimer = 1;

}  // namespace

NextRound::~NextRound() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

bool NextRound::haveWindow() {
  if (!hwnd_ || !IsWindow(hwnd_)) hwnd_ = CreateWindowEx(HWND_MESSAGE, this);
  return hwnd_ != 0;
}

bool NextRound::ask() {
  if (asked_) return true;
  asked_ = haveWindow() && PostMessage(hwnd_, kNextRound, 0, 0);
  return asked_;
}

bool NextRound::askAfter(UINT ms) {
  if (asked_ || timed_) return true;
  timed_ = haveWindow() && SetTimer(hwnd_, kLaterTimer, ms) != 0;
  return timed_;
}

LRESULT NextRound::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const bool timer = msg == WM_TIMER && wParam == kLaterTimer;
  if (msg == kNextRound || timer) {
    // Whichever comes first runs the work; asked again while it runs, the
    // work runs on the round after.
    if (timer && !timed_) return 0;
    if (!timer && !asked_) return 0;
    if (timed_) KillTimer(hwnd, kLaterTimer);
    asked_ = timed_ = false;
    work_();
    return 0;
  }
  if (msg == WM_NCDESTROY) hwnd_ = 0;
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace ks::win
