// Windows with a pixel buffer each, on top of platform/msg's windows and
// queues: window classes, creation with styles and a rectangle, child
// windows, subclassing, geometry, visibility, invalidation and painting.
//
// A window belongs to the thread that created it (platform/msg's rule): its
// procedures run there, and CreateWindowExW, DestroyWindow and
// SetWindowProc must be called there. Geometry, visibility, text and
// invalidation calls may come from any thread; a call that sends a message
// (SetWindowPos, MoveWindow) from another thread waits for the owner as
// SendMessage does. Drawing into a window (GetDC, BeginPaint) may happen on
// any thread; each window's pixels are guarded by their own lock.
//
// There is no non-client area: the frame, if any, is the display's, so the
// client area is the whole window and GetClientRect gives its size.
// Child windows are drawn over their parent's pixels (as with
// WS_CLIPCHILDREN) in creation order.
#pragma once

#include <string>

#include "platform/gfx/GfxTypes.h"
#include "platform/msg/Msg.h"

namespace ks::win {

using ATOM = WORD;

constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;

constexpr WPARAM SIZE_RESTORED = 0;

constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

// System colours; a window class may name one as its background brush
// with the value index + 1.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
COLORREF GetSysColor(int index);

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_STYLE = -16;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;

constexpr HWND HWND_TOP = 0;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_WRONG_THREAD = 1464;

// What WM_CREATE carries in lParam.
struct CREATESTRUCTW {
  void* lpCreateParams = nullptr;
  HWND hwndParent = 0;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  DWORD style = 0;
  const char16_t* lpszName = nullptr;
  const char16_t* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// A window class: procedure (not owned; shared by every window of the
// class unless one is given at creation), class styles and background.
struct WNDCLASSEXW {
  UINT style = 0;
  WindowProc* lpfnWndProc = nullptr;
  // A brush handle, or a system colour index + 1; 0 erases nothing.
  HBRUSH hbrBackground = 0;
  const char16_t* lpszClassName = nullptr;
};

// Process-wide; class names compare case-insensitively (ASCII).
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(const char16_t* className);

// What the layer takes of a window's geometry: a side of 0 to
// kMaxWindowSide, so that its pixels always fit in memory, and a position
// within kMaxWindowPosition of its parent's origin either way. That is far
// past any screen, and near enough that a position plus a size, or the
// difference of two windows' origins, always fits an int. CreateWindowExW
// and SetWindowPos bring what lies outside to the nearest end; a caller
// that adds a position and a size first does it with these.
constexpr int kMaxWindowSide = 16384;
constexpr int kMaxWindowPosition = 1 << 24;
int WindowSideTaken(int side);
int WindowPositionTaken(int position);

// Creates a window on the calling thread and sends WM_CREATE (lParam: the
// CREATESTRUCTW), then WM_SIZE and WM_MOVE; a visible window gets a
// WM_PAINT queued. `proc`, when given, is the window's procedure from its
// first message on (an object bound to one window); otherwise the class's.
// A WS_CHILD window needs a parent. x, y are relative to the parent's
// client area; CW_USEDEFAULT gives 0 for a position and 320 x 240 for a
// size; otherwise the geometry is taken as above. Returns 0 on failure
// (unknown class or parent, WM_CREATE -1).
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName,
                     DWORD style, int x, int y, int width, int height, HWND parent,
                     WindowProc* proc = nullptr, void* createParam = nullptr);

// Subclassing (the stand-in of setting GWL_WNDPROC), on the owner's thread
// only: installs `proc` and returns the previous procedure, which the new
// one passes unhandled messages to with CallWindowProc; null on failure.
// Putting back an earlier procedure removes those installed after it.
// After WM_NCDESTROY every procedure still installed gets onFinalMessage,
// the most recent first.
WindowProc* SetWindowProc(HWND hwnd, WindowProc* proc);
WindowProc* GetWindowProc(HWND hwnd);
// `prev` null means the default processing.
LRESULT CallWindowProc(WindowProc* prev, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Style and extended style.
LONG GetWindowLongW(HWND hwnd, int index);

BOOL GetClientRect(HWND hwnd, RECT* rect);
// In screen coordinates (top-level windows stand at their own position).
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// From one window's client coordinates to another's (0: the screen).
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// Moves and sizes; sends WM_SIZE and WM_MOVE for what changed and
// invalidates the window. The z-order arguments are accepted and ignored.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);
BOOL SetWindowTextW(HWND hwnd, const char16_t* text);
// Copies at most maxCount - 1 characters and a terminator; returns the length copied.
int GetWindowTextW(HWND hwnd, char16_t* buffer, int maxCount);

// Marks a part (null: all) of the client area for repainting; the owner
// gets one WM_PAINT for everything marked until it paints. Any thread.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Sends WM_PAINT at once when something is marked.
BOOL UpdateWindow(HWND hwnd);

struct PAINTSTRUCT {
  HDC hdc = 0;
  BOOL fErase = 0;
  RECT rcPaint;
};
// Sends WM_ERASEBKGND first when the marking asked for it, then validates.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

// Every descendant, depth first in creation order; stops when `proc`
// returns false.
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);

}  // namespace ks::win
