// Window classes, creation, subclassing, geometry and painting.
//
// Locking: `classes().mutex` guards the class table; `windows().mutex`
// guards handle -> state; each state's `mutex` guards its fields (see
// WindowState.h). Window procedures are only called on the owner's thread,
// from the GfxWindow object that platform/msg knows as the window's
// procedure, and never under any of these locks. The procedure chain of a
// window is touched only on its owner's thread and takes no lock.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>

#include "platform/gfx/gdi/Gdi.h"
#include "platform/gfx/window/WindowObserver.h"
#include "platform/gfx/window/WindowState.h"

namespace ks::win {
namespace gfx {

// Keeps the overlapping top-left part of the picture and gives the rest `fill`. From 100x50 to
// 60x80, 60 pixels of each of the 50 old rows survive and the 30 rows below them are filled. Once
// a window is in the table, the caller holds the frame's mutex.
void FrameBuffer::resize(int w, int h, std::uint32_t fill) {
  if (w == width && h == height) return;
  // Allocated before any member changes, so a failed allocation leaves the old frame whole. The
  // cast makes the product a size_t rather than an int.
  std::vector<std::uint32_t> next(static_cast<std::size_t>(w) * h, fill);
  const int cw = std::min(w, width);
  // Row starts differ between the buffers: going from width 100 to 60, row 2 moves from offset 200
  // to 120, so one block copy would not do.
  for (int row = 0; row < std::min(h, height); ++row)
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(row) * width, cw,
                next.begin() + static_cast<std::ptrdiff_t>(row) * w);
  pixels.swap(next);
  width = w;
  height = h;
}

namespace {

constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;

struct WindowClass {
  std::u16string name;
  UINT style;
  WindowProc* proc;
  HBRUSH brush;
};

struct ClassTable {
  std::mutex mutex;
  std::vector<WindowClass> list;
  // Incremented before use, so the first class registered gets 0xC001. Numbers are not reused
  // after a class is unregistered.
  ATOM lastAtom = 0xC000;
};

ClassTable& classes() {
  static ClassTable* t = new ClassTable;  // never destroyed: windows may outlive statics
  return *t;
}

// Ignores case for A to Z only; other letters must match exactly. `b` is zero-terminated and not
// null. The final length test keeps "Edi" from matching a class called "Edit".
bool sameName(const std::u16string& a, const char16_t* b) {
  std::size_t i = 0;
  for (; b[i] != 0; ++i) {
    if (i >= a.size()) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size();
}

// Under the class table's lock; end() with ERROR_CANNOT_FIND_WND_CLASS when unknown.
std::vector<WindowClass>::iterator findClass(ClassTable& t, const char16_t* name) {
  // The iterator holds only while the caller keeps the lock: registering or unregistering a class
  // changes the vector under it.
  auto it = std::find_if(t.list.begin(), t.list.end(), [&](const WindowClass& c) { return sameName(c.name, name); });
  if (it == t.list.end()) SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
  return it;
}

// Lookups share the mutex; WM_CREATE and GfxWindow::forget take it exclusively. `lastSequence`
// numbers windows in order of creation, which the unordered map itself does not keep.
struct WindowTable {
  std::shared_mutex mutex;
  std::unordered_map<HWND, std::shared_ptr<WindowState>> byHandle;
  std::uint64_t lastSequence = 0;
};

WindowTable& windows() {
  static WindowTable* t = new WindowTable;
  return *t;
}


// The object platform/msg calls for a window of this layer: runs the
// procedure chain and gives the windows their default behaviour. Owns
// itself; goes with the window.
class GfxWindow final : public WindowProc {
 public:
  // A null `proc` leaves the chain empty, so messages go straight to defaultProc. The create
  // structure is copied, but the strings it points to still belong to the caller of
  // CreateWindowExW.
  GfxWindow(std::shared_ptr<WindowState> state, WindowProc* proc, CREATESTRUCTW create)
      : state_(std::move(state)), create_(create) {
    if (proc) installed_.push_back(proc);
  }

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  LRESULT defaultProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void onFinalMessage(HWND hwnd) override;
  // The owner thread ended with the window alive: no message follows.
  void abandon(HWND hwnd);

  WindowProc* current() const { return installed_.empty() ? nullptr : installed_.back(); }
  // Installing a procedure already in the chain drops everything installed after it: with A, B, C
  // in place, installing A leaves only A and returns C. That is how a subclass is undone. Any
  // other procedure goes on top, and no procedure is ever listed twice.
  WindowProc* install(WindowProc* proc) {
    WindowProc* prev = current();
    auto it = std::find(installed_.begin(), installed_.end(), proc);
    if (it != installed_.end())
      installed_.erase(it + 1, installed_.end());
    else
      installed_.push_back(proc);
    return prev;
  }

 private:
  void forget(HWND hwnd);
  LRESULT call(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowProc* proc = current();
    return proc ? proc->windowProc(hwnd, msg, wParam, lParam) : defaultProc(hwnd, msg, wParam, lParam);
  }

  std::shared_ptr<WindowState> state_;
  CREATESTRUCTW create_;
  std::vector<WindowProc*> installed_;  // oldest first; owner thread only
};

// Per thread: which GfxWindow serves which of the thread's windows. Held on
// the heap and reached through a plain pointer, so it outlives the thread's
// other thread_local objects (whose destructors may still destroy windows)
// until platform/msg's end-of-thread call drops what is left.
using Chains = std::unordered_map<HWND, GfxWindow*>;
thread_local Chains* tChains = nullptr;

// Creates the map at the thread's first window. The lambda given to AtThreadEnd shares ownership
// of it, which keeps `tChains` valid until that call has run.
Chains& chains() {
  if (!tChains) {
    auto owned = std::make_shared<Chains>();
    tChains = owned.get();
    AtThreadEnd([owned] {
      Chains left;
      // Emptied into a local map first, because abandon() erases from `*tChains` through forget()
      // and would otherwise invalidate this loop's iterator.
      left.swap(*owned);
      for (auto& [hwnd, chain] : left) chain->abandon(hwnd);
      tChains = nullptr;
    });
  }
  return *tChains;
}

// Null both for an unknown handle and for a window of another thread. It does not create the map,
// so asking from a thread without windows costs nothing.
GfxWindow* chainOf(HWND hwnd) {
  if (!tChains) return nullptr;
  auto it = tChains->find(hwnd);
  return it == tChains->end() ? nullptr : it->second;
}

// Handles direct children only; each child's own WM_DESTROY brings its children here in turn. The
// list is a snapshot that shares ownership of the states, so windows may leave the table during
// the loop. A child of another thread gets a posted message, so that its destruction runs on its
// owner's thread.
void destroyChildren(HWND parent) {
  for (const auto& child : allWindows()) {
    if (GetParent(child->hwnd) != parent) continue;
    if (child->threadId == GetCurrentThreadId())
      DestroyWindow(child->hwnd);
    else
      PostMessage(child->hwnd, WM_GFX_DESTROY, 0, 0);
  }
}

// Does this layer's bookkeeping around the procedure chain. State locks are released before
// call(), since procedures freely use functions that take them again.
LRESULT GfxWindow::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      // Set before the procedure runs: CreateWindowExW uses it afterwards to tell whether
      // WM_CREATE got this far. Both tables are also filled first, so the procedure can already
      // query, resize or subclass its window.
      state_->hwnd = hwnd;
      {
        WindowTable& t = windows();
        std::unique_lock<std::shared_mutex> lock(t.mutex);
        state_->sequence = ++t.lastSequence;
        t.byHandle[hwnd] = state_;
      }
      chains()[hwnd] = this;
      // The procedure receives this object's own create structure, with position and size already
      // brought into range, in place of the incoming lParam.
      return call(hwnd, msg, wParam, reinterpret_cast<LPARAM>(&create_));
    }
    case WM_PAINT: {
      bool nothing;
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Cleared before the procedure runs, so that an InvalidateRect made while painting posts a
        // new WM_PAINT.
        state_->paintPosted = false;
        nothing = IsRectEmpty(state_->update);
      }
      // A paint queued for a window that has painted meanwhile.
      if (nothing && wParam == 0 && lParam == 0) return 0;
      return call(hwnd, msg, wParam, lParam);
    }
    case WM_DESTROY: {
      // The procedure sees WM_DESTROY while its children still exist; they go next, and only then
      // is the window marked hidden and the observer told.
      const LRESULT r = call(hwnd, msg, wParam, lParam);
      destroyChildren(hwnd);
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->style &= ~WS_VISIBLE;
      }
      noteWindowsChanged();
      return r;
    }
    case WM_GFX_USERSIZE:
      // The low word is the width and the high word the height: 0x00F00140 means 320 by 240. Going
      // through SetWindowPos gives the window its WM_SIZE and repaint as with any other resize.
      SetWindowPos(hwnd, 0, 0, 0, LOWORD(static_cast<std::uintptr_t>(lParam)),
                   HIWORD(static_cast<std::uintptr_t>(lParam)),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    // Posted by destroyChildren from another thread, so that DestroyWindow is called here, on the
    // owner's.
    case WM_GFX_DESTROY:
      DestroyWindow(hwnd);
      return 0;
    default:
      return call(hwnd, msg, wParam, lParam);
  }
}

// Reached when the chain is empty or a procedure passes a message on. Messages not listed here
// return 0.
LRESULT GfxWindow::defaultProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        // The brush is copied out because GetClientRect below locks the same mutex, which is not
        // recursive; holding it would deadlock.
        std::lock_guard<std::mutex> lock(state_->mutex);
        brush = state_->classBrush;
      }
      // 0 tells BeginPaint that nothing was erased, and it then leaves fErase set for the painter.
      if (!brush) return 0;
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(static_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Even with nothing to draw, the pair is needed: BeginPaint clears the marked area, which
      // would otherwise stay dirty.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return 0;
  }
}

// After this, findWindow no longer knows the handle. Whoever still holds the shared state can go
// on using it, as only the table's reference is dropped. It must run on the owner's thread, where
// `tChains` is the map with the entry.
void GfxWindow::forget(HWND hwnd) {
  if (tChains) tChains->erase(hwnd);
  WindowTable& t = windows();
  std::unique_lock<std::shared_mutex> lock(t.mutex);
  t.byHandle.erase(hwnd);
}

void GfxWindow::onFinalMessage(HWND hwnd) {
  forget(hwnd);
  noteWindowsChanged();
  // Copied, newest first, because `delete this` destroys `installed_`. Nothing after the delete
  // may touch a member; the loop uses only locals.
  std::vector<WindowProc*> procs(installed_.rbegin(), installed_.rend());
  delete this;
  for (std::size_t i = 0; i < procs.size(); ++i)
    if (std::find(procs.begin(), procs.begin() + static_cast<std::ptrdiff_t>(i), procs[i]) ==
        procs.begin() + static_cast<std::ptrdiff_t>(i))
      procs[i]->onFinalMessage(hwnd);
}

// Unlike onFinalMessage, it does not notify the installed procedures. The object is gone on
// return, so the caller must not use the pointer again.
void GfxWindow::abandon(HWND hwnd) {
  forget(hwnd);
  noteWindowsChanged();
  delete this;
}

// Sends the geometry held by the state at this moment, size before position. The messages go out
// after the lock is released, because the procedure may query or move the window in reply.
void sendSizeAndMove(HWND hwnd, WindowState& w, bool moved, bool sized) {
  RECT g;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    // Here right and bottom carry the width and height, not edges.
    g = RECT{w.x, w.y, w.width, w.height};
  }
  if (sized) SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(g.right, g.bottom));
  if (moved) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(g.left, g.top));
}

RECT clientOf(WindowState& w) {
  std::lock_guard<std::mutex> lock(w.mutex);
  return RECT{0, 0, w.width, w.height};
}

// Screen position of a window's client origin. However deep the window
// lies, it is brought within a position's reach, as its own position is.
POINT originOf(HWND hwnd) {
  std::int64_t x = 0, y = 0;
  for (HWND h = hwnd; h != 0;) {
    auto w = findWindow(h);
    if (!w) break;
    std::lock_guard<std::mutex> lock(w->mutex);
    x = std::clamp<std::int64_t>(x + w->x, -kMaxWindowPosition, kMaxWindowPosition);
    y = std::clamp<std::int64_t>(y + w->y, -kMaxWindowPosition, kMaxWindowPosition);
    // Only a child's position is relative to its parent, so the walk stops at the first window
    // without WS_CHILD. A child at (10, 20) in a top-level window at (100, 100) gives (110, 120).
    // If an ancestor is no longer in the table, the sum so far is returned.
    if (!(w->style & WS_CHILD)) break;
    h = GetParent(h);
  }
  return POINT{static_cast<LONG>(x), static_cast<LONG>(y)};
}

}  // namespace

// The returned pointer keeps the state alive even if the window is destroyed meanwhile; its
// changing fields still need the state's own mutex.
std::shared_ptr<WindowState> findWindow(HWND hwnd) {
  WindowTable& t = windows();
  std::shared_lock<std::shared_mutex> lock(t.mutex);
  auto it = t.byHandle.find(hwnd);
  return it == t.byHandle.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WindowState>> allWindows() {
  std::vector<std::shared_ptr<WindowState>> out;
  {
    WindowTable& t = windows();
    std::shared_lock<std::shared_mutex> lock(t.mutex);
    out.reserve(t.byHandle.size());
    for (const auto& e : t.byHandle) out.push_back(e.second);
  }
  // Oldest window first. `sequence` can be read without the state's mutex because WM_CREATE sets
  // it before putting the state in the table, both under the table's exclusive lock.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->sequence < b->sequence; });
  return out;
}

std::shared_ptr<WindowState> windowOrError(HWND hwnd) {
  auto w = findWindow(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

namespace {

// Read on every change, from any thread; set rarely.
std::atomic<const WindowObserver*> observer{nullptr};

}  // namespace

const WindowObserver* setWindowObserver(const WindowObserver* next) {
  // The swap is one atomic step, and the old observer is returned so that the caller can put it
  // back. Observers are not owned here and must stay alive while set.
  const WindowObserver* previous = observer.exchange(next);
  // Set while the program starts, before any window: an observer is not
  // woken (and made to build its state) for nothing.
  if (next && next != previous && !allWindows().empty()) next->windowsChanged();
  return previous;
}

void notePixelsChanged(WindowState& w) {
  // Loaded once into a local, so that another thread clearing the observer between the test and
  // the call cannot produce a null call.
  if (const WindowObserver* o = observer.load()) o->pixelsChanged(w);
}

// Callers in this layer release the state's mutex first, so an observer may look up and lock
// windows from inside the call.
void noteWindowsChanged() {
  if (const WindowObserver* o = observer.load()) o->windowsChanged();
}

// A hidden window answers false whatever its place. A WS_CHILD window still counts when GetParent
// gives 0.
bool isTopLevel(WindowState& w) {
  DWORD style;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    style = w.style;
  }
  if (!(style & WS_VISIBLE)) return false;
  return !(style & WS_CHILD) || GetParent(w.hwnd) == 0;
}

}  // namespace gfx

using gfx::WindowState;

// Limits instead of refusing: a side of -5 becomes 0, and one above the maximum becomes the
// maximum. Creation and SetWindowPos both use it, so stored sizes stay within this range.
int WindowSideTaken(int side) { return std::clamp(side, 0, kMaxWindowSide); }
int WindowPositionTaken(int position) { return std::clamp(position, -kMaxWindowPosition, kMaxWindowPosition); }

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
      return RGB(0, 0, 0);
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    default:
      return RGB(192, 192, 192);
  }
}

// Returns the new class's atom, or 0 with the last error set. Names that differ only in the case
// of A to Z count as the same class.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpszClassName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  gfx::ClassTable& t = gfx::classes();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const auto& c : t.list)
    if (gfx::sameName(c.name, wc->lpszClassName)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  t.list.push_back(gfx::WindowClass{wc->lpszClassName, wc->style, wc->lpfnWndProc, wc->hbrBackground});
  return ++t.lastAtom;
}

// Windows already created from the class are unaffected: they took their own copy of its style,
// brush and procedure pointer at creation.
BOOL UnregisterClassW(const char16_t* className) {
  if (!className) return 0;
  gfx::ClassTable& t = gfx::classes();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = gfx::findClass(t, className);
  if (it == t.list.end()) return 0;
  t.list.erase(it);
  return 1;
}

// Builds the state and its GfxWindow, then lets CreateWindowEx deliver WM_CREATE, which enters the
// window in the tables. WM_SIZE and WM_MOVE follow, then the first paint request if the window is
// visible. Returns 0 on failure, or when the window was destroyed along the way.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName,
                     DWORD style, int x, int y, int width, int height, HWND parent,
                     WindowProc* proc, void* createParam) {
  UINT classStyle = 0;
  HBRUSH brush = 0;
  if (className) {
    gfx::ClassTable& t = gfx::classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = gfx::findClass(t, className);
    if (it == t.list.end()) return 0;
    classStyle = it->style;
    brush = it->brush;
    // A procedure passed by the caller takes precedence over the class's.
    if (!proc) proc = it->proc;
  }
  if ((style & WS_CHILD) && parent == 0) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return 0;
  }
  // The defaults must be resolved before the limits below, which would turn CW_USEDEFAULT into an
  // ordinary number. A default x also resets y, and a default width also replaces the height.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = gfx::kDefaultWidth;
    height = gfx::kDefaultHeight;
  }
  x = WindowPositionTaken(x);
  y = WindowPositionTaken(y);
  width = WindowSideTaken(width);
  height = WindowSideTaken(height);

  // Filled without locking: no other thread can reach the state until WM_CREATE puts it in the
  // table.
  auto state = std::make_shared<WindowState>();
  state->threadId = GetCurrentThreadId();
  state->x = x;
  state->y = y;
  state->width = width;
  state->height = height;
  state->style = style;
  state->exStyle = exStyle;
  state->text = windowName ? windowName : u"";
  state->classStyle = classStyle;
  state->classBrush = brush;
  state->frame.resize(width, height, 0);

  CREATESTRUCTW cs;
  cs.lpCreateParams = createParam;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = style;
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  auto* chain = new gfx::GfxWindow(state, proc, cs);
  const HWND hwnd = CreateWindowEx(parent, chain);
  if (hwnd == 0) {
    // Refused before WM_CREATE (unknown parent): nobody else owns the chain.
    if (!state->hwnd) delete chain;
    // If WM_CREATE did run, the chain is not deleted here, since it deletes itself in
    // onFinalMessage.
    return 0;
  }
  gfx::sendSizeAndMove(hwnd, *state, true, true);
  // The procedure may have destroyed the window while handling WM_SIZE or WM_MOVE; `state` is
  // still valid here because this function shares its ownership.
  if (!IsWindow(hwnd)) return 0;
  if (style & WS_VISIBLE) {
    gfx::noteWindowsChanged();
    InvalidateRect(hwnd, nullptr, 1);
  }
  return hwnd;
}

// Works only on the window's own thread. Returns the procedure that was current, to be handed to
// CallWindowProc; it is null if there was none.
WindowProc* SetWindowProc(HWND hwnd, WindowProc* proc) {
  gfx::GfxWindow* chain = gfx::chainOf(hwnd);
  if (!chain || !proc) {
    // chainOf finds only this thread's windows, so a live window without a chain here belongs to
    // another thread.
    SetLastError(IsWindow(hwnd) ? ERROR_WRONG_THREAD : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A window that had no procedure yet passes on to the default processing.
  return chain->install(proc);
}

WindowProc* GetWindowProc(HWND hwnd) {
  gfx::GfxWindow* chain = gfx::chainOf(hwnd);
  return chain ? chain->current() : nullptr;
}

// Calls `prev` directly rather than through the chain, so a subclass passing a message on does not
// end up in itself again.
LRESULT CallWindowProc(WindowProc* prev, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return prev ? prev->windowProc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

LONG GetWindowLongW(HWND hwnd, int index) {
  auto w = gfx::windowOrError(hwnd);
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(w->mutex);
  if (index == GWL_STYLE) return static_cast<LONG>(w->style);
  if (index == GWL_EXSTYLE) return static_cast<LONG>(w->exStyle);
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  auto w = gfx::windowOrError(hwnd);
  if (!w || !rect) return 0;
  *rect = gfx::clientOf(*w);
  return 1;
}

// The rectangle is the client area moved to screen coordinates; no border or caption is added. A
// 50x30 window with its origin at (110, 120) gives (110, 120, 160, 150).
BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  auto w = gfx::windowOrError(hwnd);
  if (!w || !rect) return 0;
  const POINT origin = gfx::originOf(hwnd);
  const RECT client = gfx::clientOf(*w);
  *rect = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  return 1;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  if ((from && !gfx::findWindow(from)) || (to && !gfx::findWindow(to))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A zero handle stands for the screen, with origin (0, 0). From a window at (100, 50) to one at
  // (30, 80), dx is 70 and dy is -30, so the point (5, 5) becomes (75, -25).
  const POINT a = from ? gfx::originOf(from) : POINT{};
  const POINT b = to ? gfx::originOf(to) : POINT{};
  const int dx = a.x - b.x;
  const int dy = a.y - b.y;
  // A point of the caller's may lie anywhere an int reaches.
  const auto moved = [](LONG v, int d) {
    return static_cast<LONG>(std::clamp<std::int64_t>(std::int64_t{v} + d, INT32_MIN, INT32_MAX));
  };
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x = moved(points[i].x, dx);
    points[i].y = moved(points[i].y, dy);
  }
  // The shift is packed as 16-bit halves, dx low and dy high.
  return static_cast<int>(MAKELPARAM(dx, dy));
}

// The second handle is ignored, so stacking order does not change. Fields are updated under the
// lock; observer, messages and repainting follow after it, because each of them may lock the state
// again.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  auto w = gfx::windowOrError(hwnd);
  if (!w) return 0;
  bool moved = false;
  bool sized = false;
  bool shown = false;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    // Limited before comparing, so a request beyond the limit for a window already at the limit
    // counts as no move and sends no WM_MOVE.
    x = WindowPositionTaken(x);
    y = WindowPositionTaken(y);
    if (!(flags & SWP_NOMOVE) && (x != w->x || y != w->y)) {
      w->x = x;
      w->y = y;
      moved = true;
    }
    cx = WindowSideTaken(cx);
    cy = WindowSideTaken(cy);
    if (!(flags & SWP_NOSIZE) && (cx != w->width || cy != w->height)) {
      w->width = cx;
      w->height = cy;
      sized = true;
      // The order is the state's mutex, then the frame's; taking them the other way round
      // elsewhere could deadlock. Resizing inside both keeps the frame's size equal to the
      // window's.
      std::lock_guard<std::mutex> pixels(w->frame.mutex);
      w->frame.resize(cx, cy, 0);
    }
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    // Comes after the show flag, so a call with both flags leaves the window hidden.
    if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  }
  if (moved || sized || shown || (flags & SWP_HIDEWINDOW)) gfx::noteWindowsChanged();
  gfx::sendSizeAndMove(hwnd, *w, moved, sized);
  // A change of size or a first showing marks the whole client area for erasing and painting; a
  // move alone keeps the window's pixels as they are.
  if ((sized || shown) && !(flags & SWP_NOREDRAW)) InvalidateRect(hwnd, nullptr, 1);
  if (moved) {
    // A moved child uncovers part of its parent.
    const HWND parent = GetParent(hwnd);
    if (parent != 0 && parent != HWND_MESSAGE && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD))
      gfx::noteWindowsChanged();
  }
  return 1;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, 0, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Returns whether the window was visible before, not whether the call succeeded. Any command other
// than SW_HIDE just shows it.
BOOL ShowWindow(HWND hwnd, int cmd) {
  auto w = gfx::windowOrError(hwnd);
  if (!w) return 0;
  bool wasVisible;
  const bool show = cmd != SW_HIDE;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    wasVisible = (w->style & WS_VISIBLE) != 0;
    if (show)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~WS_VISIBLE;
  }
  // Repeating the current state notifies nobody and causes no repaint.
  if (wasVisible != show) {
    gfx::noteWindowsChanged();
    if (show) InvalidateRect(hwnd, nullptr, 1);
  }
  return wasVisible ? 1 : 0;
}

// Looks only at the window's own flag: a visible child of a hidden parent still gives 1.
BOOL IsWindowVisible(HWND hwnd) {
  auto w = gfx::findWindow(hwnd);
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(w->mutex);
  return (w->style & WS_VISIBLE) ? 1 : 0;
}

BOOL SetWindowTextW(HWND hwnd, const char16_t* text) {
  auto w = gfx::windowOrError(hwnd);
  if (!w) return 0;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->text = text ? text : u"";
  }
  gfx::noteWindowsChanged();
  return 1;
}

int GetWindowTextW(HWND hwnd, char16_t* buffer, int maxCount) {
  auto w = gfx::findWindow(hwnd);
  if (!w || !buffer || maxCount <= 0) return 0;
  std::lock_guard<std::mutex> lock(w->mutex);
  // One place is kept for the terminating zero: "Hello" with maxCount 4 gives "Hel" and returns 3.
  const int n = std::min(static_cast<int>(w->text.size()), maxCount - 1);
  std::copy_n(w->text.begin(), n, buffer);
  buffer[n] = 0;
  return n;
}

// Adds the rectangle, or the whole client area when null, to the marked area and makes sure a
// WM_PAINT is on its way.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  auto w = gfx::windowOrError(hwnd);
  if (!w) return 0;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    RECT r{0, 0, w->width, w->height};
    if (rect) {
      r.left = std::max(r.left, rect->left);
      r.top = std::max(r.top, rect->top);
      r.right = std::min(r.right, rect->right);
      r.bottom = std::min(r.bottom, rect->bottom);
    }
    // Nothing of the rectangle lies inside the window, so the call succeeds without queuing a
    // paint.
    if (IsRectEmpty(r)) return 1;
    RECT& u = w->update;
    // An empty area is replaced rather than merged, or its zero corner would stretch the result to
    // the origin. Otherwise the bounding box is kept: (0, 0, 10, 10) and (50, 50, 60, 60) become
    // (0, 0, 60, 60).
    if (IsRectEmpty(u))
      u = r;
    else
      u = RECT{std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
               std::max(u.bottom, r.bottom)};
    // Once requested, erasing stays pending even if later calls do not ask for it, until
    // BeginPaint or ValidateRect clears it.
    if (erase) w->erase = true;
    if (!w->paintPosted) w->paintPosted = post = true;
  }
  // Posted rather than generated when the queue is idle: one WM_PAINT per
  // window is outstanding at a time, so painting keeps up without flooding.
  if (post && !PostMessage(hwnd, WM_PAINT, 0, 0)) {
    // Without this reset, later calls would believe a paint was queued and would not post one.
    std::lock_guard<std::mutex> lock(w->mutex);
    w->paintPosted = false;
  }
  return 1;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  auto w = gfx::findWindow(hwnd);
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(w->mutex);
  // Only a rectangle that covers the whole marked area clears it: the marked
  // area is kept as one bounding rectangle.
  const RECT& u = w->update;
  if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right &&
                rect->bottom >= u.bottom)) {
    // A WM_PAINT already in the queue is not withdrawn; windowProc drops it on arrival when the
    // area is still empty.
    w->update = RECT{};
    w->erase = false;
  }
  return 1;
}

// Paints at once through SendMessage instead of waiting for the queue, and does nothing if no area
// is marked. The lock is released first because windowProc takes it for WM_PAINT.
BOOL UpdateWindow(HWND hwnd) {
  auto w = gfx::findWindow(hwnd);
  if (!w) return 0;
  bool dirty;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    dirty = !IsRectEmpty(w->update);
  }
  if (dirty) SendMessage(hwnd, WM_PAINT, 0, 0);
  return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  auto w = gfx::findWindow(hwnd);
  if (!w || !ps) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  bool erase;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    // The marked area is taken and cleared in one locked step, before any drawing. Whatever is
    // invalidated during painting therefore counts towards the next WM_PAINT instead of being
    // lost.
    ps->rcPaint = w->update;
    erase = w->erase;
    w->update = RECT{};
    w->erase = false;
  }
  ps->hdc = GetDC(hwnd);
  ps->fErase = 1;
  if (erase && ps->hdc) ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, ps->hdc, 0) ? 0 : 1;
  return ps->hdc;
}

// Only gives back the device context from BeginPaint, which has already cleared the marked area.
// Each BeginPaint needs this call.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return 0;
  ReleaseDC(hwnd, ps->hdc);
  return 1;
}

namespace {
// Walks depth first: a window comes before its descendants, and siblings come in order of
// creation. A 0 from the callback is passed up through every level and ends the whole walk.
BOOL enumChildren(HWND parent, WNDENUMPROC proc, LPARAM lParam,
                  const std::vector<std::shared_ptr<WindowState>>& all) {
  for (const auto& w : all) {
    if (GetParent(w->hwnd) != parent) continue;
    if (!proc(w->hwnd, lParam)) return 0;
    if (!enumChildren(w->hwnd, proc, lParam, all)) return 0;
  }
  return 1;
}
}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return 0;
  // The callback runs with no table lock held, over a snapshot, so it may create or destroy
  // windows; ones created during the walk are not visited.
  return enumChildren(parent, proc, lParam, gfx::allWindows());
}

}  // namespace ks::win
