// Internal to platform/gfx: what the window layer keeps per window, shared
// with drawing (window DCs), Direct3D (Present) and the display back end.
//
// Locking: the window table's lock guards handle -> state; a state's
// `mutex` guards its geometry, style, text and paint fields; its frame
// buffer has its own lock, taken last. No lock is held while a window
// procedure runs or a message is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/window/Window.h"

namespace ks::win::gfx {

// The window's client pixels: 0x00RRGGBB, rows top-down, pitch width * 4.
struct FrameBuffer {
  std::mutex mutex;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  // Under `mutex`: keeps the overlapping part, fills the rest with `fill`.
  void resize(int w, int h, std::uint32_t fill);
};

struct WindowState {
  HWND hwnd = 0;
  DWORD threadId = 0;
  std::uint64_t sequence = 0;  // creation order among siblings

  std::mutex mutex;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::u16string text;
  UINT classStyle = 0;
  HBRUSH classBrush = 0;
  RECT update;  // empty: nothing to paint
  bool erase = false;
  bool paintPosted = false;

  FrameBuffer frame;
};

std::shared_ptr<WindowState> findWindow(HWND hwnd);
// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is none.
std::shared_ptr<WindowState> windowOrError(HWND hwnd);
// Every live window, in creation order.
std::vector<std::shared_ptr<WindowState>> allWindows();
// A window the display shows on its own: visible and not a child.
bool isTopLevel(WindowState& w);

// Told by the window layer and the drawing code; passed on to the window
// observer, if any (WindowObserver.h).
void notePixelsChanged(WindowState& w);
void noteWindowsChanged();

// Messages the display back end posts to a window's owner.
constexpr UINT WM_GFX_USERSIZE = 0x03E0;  // lParam: MAKELPARAM(width, height)
constexpr UINT WM_GFX_DESTROY = 0x03E1;   // a parent on another thread went away

}  // namespace ks::win::gfx
