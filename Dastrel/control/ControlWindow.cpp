/*
 * Makes the window of a control, paints a frame with the version text in it and, on a timer, saves
 * a picture of the window to a file. Messages arrive at windowProc, which hands painting and timer
 * ticks on and tells the owner when the window is being destroyed. Windows share one pointer to
 * the newest of them, and a tick in another window saves nothing. Creation can fail, so a window
 * handle of 0 is a state the object can be in.
 */
#include "Dastrel/control/ControlWindow.h"

#include <cstdlib>

#include "Dastrel/base/DastrelLog.h"
#include "Dastrel/base/DastrelSettings.h"
#include "platform/files/PrivateFile.h"
#include "platform/gfx/display/Display.h"
#include "platform/gfx/gdi/Gdi.h"
#include "platform/text/Utf.h"

namespace ks {
namespace {

constexpr int kInitialExtent = 500;
constexpr int kVersion = 930;
constexpr std::uintptr_t kSnapshotTimer = 1;

// The newest control's window is the one snapshots show; only the
// controls' thread touches it.
ControlWindow* g_snapshotWindow = nullptr;

// The pictures of the user's cameras are the user's alone: by default they
// go to the user's private runtime folder, else to the data folder the log
// is in, never to a folder others share.
std::string snapshotPath() {
  // A configured path wins even when the display is on screen; without one, an on-screen display
  // gives an empty path, which snapshot takes as nothing to save.
  if (auto path = Settings::value(settings::kControlSnapshot); path && !path->empty()) return *path;
  if (win::IsDisplayOnScreen()) return {};
  if (const std::string runtime = win::privateRuntimeFolder(); !runtime.empty()) return runtime + "/tavrel.png";
  const char* data = std::getenv("APPDATA");
  if (!data || !*data) return {};
  const std::string folder = std::string(data) + "/Vantorel";
  std::string ignored;
  win::makePrivateFolders(folder, ignored);
  return folder + "/tavrel.png";
}

bool endsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

const std::u16string& ControlWindow::versionText() {
  static const std::u16string text = win::utf8ToUtf16("Tavrel (Version: " + std::to_string(kVersion) + ")");
  return text;
}

ControlWindow::ControlWindow(Owner& owner) : owner_(owner) {
  hwnd_ = win::CreateWindowExW(0, nullptr, u"Tavrel", win::WS_VISIBLE | win::WS_CLIPCHILDREN | win::WS_CLIPSIBLINGS,
                               0, 0, kInitialExtent, kInitialExtent, 0, this);
  if (!hwnd_) {
    LOG4CPLUS_ERROR(dastrelLogger(), "the control's window could not be made: error " << win::GetLastError());
    return;
  }
  // Set only once the window exists, so a failed creation leaves the earlier window as the one
  // saved.
  g_snapshotWindow = this;
  const std::int64_t every = Settings::count(settings::kControlSnapshotMs, kDefaultControlSnapshotMs);
  // Clamped before the cast, so that a negative setting cannot turn into a huge unsigned interval:
  // 20 or -1 gives 100, 250 stays 250.
  win::SetTimer(hwnd_, kSnapshotTimer, static_cast<win::UINT>(std::max<std::int64_t>(every, 100)));
}

ControlWindow::~ControlWindow() {
  if (g_snapshotWindow == this) g_snapshotWindow = nullptr;
  // DestroyWindow sends WM_DESTROY before it returns, so the owner must still be able to take
  // onWindowDestroy here.
  if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
}

win::RECT ControlWindow::clientRect() const {
  win::RECT r{};
  if (hwnd_) win::GetClientRect(hwnd_, &r);
  return r;
}

win::LRESULT ControlWindow::windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  switch (msg) {
    case win::WM_PAINT:
      paint();
      return 0;
    case win::WM_MOUSEACTIVATE:
      // A click does not activate the control in place.
      return 0;
    case win::WM_TIMER:
      if (wParam == kSnapshotTimer) {
        snapshot();
        return 0;
      }
      break;
    case win::WM_DESTROY:
      owner_.onWindowDestroy();
      break;
    case win::WM_NCDESTROY:
      if (g_snapshotWindow == this) g_snapshotWindow = nullptr;
      // With the handle cleared, the destructor does not destroy the window a second time.
      hwnd_ = 0;
      break;
    default:
      break;
  }
  return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

void ControlWindow::paint() {
  win::PAINTSTRUCT ps;
  const win::HDC dc = win::BeginPaint(hwnd_, &ps);
  if (dc) {
    const win::RECT r = clientRect();
    win::Rectangle(dc, r.left, r.top, r.right, r.bottom);
    const std::u16string& text = versionText();
    win::SetTextAlign(dc, win::TA_CENTER | win::TA_BASELINE);
    win::SetBkMode(dc, win::TRANSPARENT);
    // The anchor is the middle of the client area, (250, 250) at 500 by 500; the text is centred
    // across it with its baseline on it.
    win::TextOutW(dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2, text.data(), static_cast<int>(text.size()));
  }
  win::EndPaint(hwnd_, &ps);
}

void ControlWindow::snapshot() {
  if (g_snapshotWindow != this) return;
  const std::string path = snapshotPath();
  if (path.empty()) return;
  std::string error;
  const win::PictureFile kind = endsWith(path, ".ppm") ? win::PictureFile::kPpm : win::PictureFile::kPng;
  if (win::SaveWindowPrivately(hwnd_, path, kind, &error)) {
    // Only the first outcome, good or bad, is logged; later ticks stay silent even if the result
    // changes.
    if (!snapshotSaid_) LOG4CPLUS_INFO(dastrelLogger(), "snapshots of the control's window go to " << path);
    snapshotSaid_ = true;
  } else if (!snapshotSaid_) {
    LOG4CPLUS_WARN(dastrelLogger(), "cannot write the snapshot " << path << ": " << error);
    snapshotSaid_ = true;
  }
}

}  // namespace ks
