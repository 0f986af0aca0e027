// The SDL2 display back end.
//
// Threading: SDL's video belongs to one dedicated display thread, started
// with the first visible top-level window when a display is present. Window
// owners never call SDL; through the window observer that the display sets
// when the program starts, they only raise two flags (windows changed,
// pixels changed) under `state().mutex` and the display thread, which wakes
// every frame, reconciles its SDL windows with the top-level windows and
// repaints them from snapshots. What the user does on screen goes back to
// the owners as posted messages (WM_CLOSE, a size change), so window
// procedures still run only on their own threads. The display thread holds
// no lock of its own while it composes (composing takes each window's pixel
// lock in turn).
#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/SdlSubsystems.h"
#include "platform/gfx/display/Compose.h"
#include "platform/gfx/display/Display.h"
#include "platform/gfx/window/WindowObserver.h"
#include "platform/gfx/window/WindowState.h"

namespace ks::win {
namespace gfx {
namespace {

constexpr int kFrameMs = 16;

struct DisplayState {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool onScreen = false;
  // Why windows are not on a screen, once the display has decided.
  std::string absence;
  bool quit = false;
  bool windowsChanged = false;
  std::thread thread;
  std::atomic<std::uint64_t> pixelChanges{0};

  ~DisplayState() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = true;
    }
    if (thread.joinable()) thread.join();
  }
};

DisplayState& state() {
  static DisplayState s;
  return s;
}

// Why no display is wanted; empty when one is.
std::string unwantedBecause() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && std::strcmp(driver, "dummy") == 0) return "SDL_VIDEODRIVER is dummy";
  if ((display && *display) || (wayland && *wayland)) return {};
  return "DISPLAY is not set";
}

std::string toUtf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

struct Shown {
  SDL_Window* window = nullptr;
  int width = 0;
  int height = 0;
  std::u16string title;
  DWORD style = 0;
};

void paint(HWND hwnd, Shown& shown) {
  WindowImage image;
  if (!compose(hwnd, image) || image.width == 0 || image.height == 0) return;
  SDL_Surface* target = SDL_GetWindowSurface(shown.window);
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
      image.pixels.data(), image.width, image.height, 32, image.width * 4, SDL_PIXELFORMAT_RGB888);
  if (target && source) {
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(shown.window);
  }
  if (source) SDL_FreeSurface(source);
}

void reconcile(std::map<HWND, Shown>& shown) {
  std::map<HWND, Shown> wanted;
  for (const auto& w : allWindows()) {
    if (!isTopLevel(*w)) continue;
    std::lock_guard<std::mutex> lock(w->mutex);
    wanted[w->hwnd] = Shown{nullptr, std::max(w->width, 1), std::max(w->height, 1), w->text, w->style};
  }
  for (auto it = shown.begin(); it != shown.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    SDL_DestroyWindow(it->second.window);
    it = shown.erase(it);
  }
  for (auto& [hwnd, want] : wanted) {
    auto it = shown.find(hwnd);
    if (it == shown.end()) {
      Uint32 flags = SDL_WINDOW_SHOWN;
      if (want.style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
      SDL_Window* sw = SDL_CreateWindow(toUtf8(want.title).c_str(), SDL_WINDOWPOS_UNDEFINED,
                                        SDL_WINDOWPOS_UNDEFINED, want.width, want.height, flags);
      if (!sw) continue;
      SDL_SetWindowData(sw, "hwnd", reinterpret_cast<void*>(static_cast<std::uintptr_t>(hwnd)));
      it = shown.emplace(hwnd, Shown{sw, want.width, want.height, want.title, want.style}).first;
    }
    Shown& s = it->second;
    if (s.width != want.width || s.height != want.height) {
      SDL_SetWindowSize(s.window, want.width, want.height);
      s.width = want.width;
      s.height = want.height;
    }
    if (s.title != want.title) {
      SDL_SetWindowTitle(s.window, toUtf8(want.title).c_str());
      s.title = want.title;
    }
  }
}

HWND hwndOf(Uint32 windowId) {
  SDL_Window* sw = SDL_GetWindowFromID(windowId);
  return sw ? static_cast<HWND>(reinterpret_cast<std::uintptr_t>(SDL_GetWindowData(sw, "hwnd"))) : 0;
}

void displayLoop() {
  DisplayState& st = state();
  std::map<HWND, Shown> shown;
  std::uint64_t paintedChanges = ~std::uint64_t{0};
  for (;;) {
    bool windowsChanged;
    {
      std::lock_guard<std::mutex> lock(st.mutex);
      if (st.quit) break;
      windowsChanged = st.windowsChanged;
      st.windowsChanged = false;
    }
    if (windowsChanged) reconcile(shown);
    SDL_Event ev;
    bool repaintAll = windowsChanged;
    while (SDL_WaitEventTimeout(&ev, repaintAll ? 0 : kFrameMs)) {
      if (ev.type != SDL_WINDOWEVENT) continue;
      const HWND hwnd = hwndOf(ev.window.windowID);
      if (!hwnd) continue;
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          PostMessage(hwnd, WM_CLOSE, 0, 0);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          auto it = shown.find(hwnd);
          if (it != shown.end() && (it->second.width != ev.window.data1 || it->second.height != ev.window.data2)) {
            it->second.width = ev.window.data1;
            it->second.height = ev.window.data2;
            PostMessage(hwnd, WM_GFX_USERSIZE, 0, MAKELPARAM(ev.window.data1, ev.window.data2));
          }
          repaintAll = true;
          break;
        }
        case SDL_WINDOWEVENT_EXPOSED:
          repaintAll = true;
          break;
        default:
          break;
      }
    }
    const std::uint64_t changes = st.pixelChanges.load();
    if (repaintAll || changes != paintedChanges) {
      paintedChanges = changes;
      for (auto& [hwnd, s] : shown) paint(hwnd, s);
    }
  }
  for (auto& [hwnd, s] : shown) SDL_DestroyWindow(s.window);
  stopSdlSubsystem(SDL_INIT_VIDEO);
}

void startIfWanted() {
  DisplayState& st = state();
  // Under st.mutex.
  if (st.started) return;
  st.started = true;
  st.absence = unwantedBecause();
  if (!st.absence.empty()) return;
  std::mutex readyMutex;
  std::condition_variable ready;
  int result = -1;  // -1 waiting, 0 failed, 1 on screen
  std::string failure;
  st.thread = std::thread([&] {
    // The window surface is only a target for plain copies. Accelerated, it
    // would load the GL driver, whose software form starts LLVM on this
    // thread; LLVM's exit-time destructors can then run while this thread
    // still starts it (a double free seen when a program ended early).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const bool ok = startSdlSubsystem(SDL_INIT_VIDEO);
    {
      std::lock_guard<std::mutex> lock(readyMutex);
      // SDL keeps its reason per thread: it is read here.
      if (!ok) failure = SDL_GetError();
      result = ok ? 1 : 0;
    }
    ready.notify_one();
    if (ok) displayLoop();
  });
  std::unique_lock<std::mutex> lock(readyMutex);
  ready.wait(lock, [&] { return result >= 0; });
  st.onScreen = result == 1;
  if (!st.onScreen) {
    st.absence = "the display did not open: " + (failure.empty() ? std::string("no reason given") : failure);
    lock.unlock();
    st.thread.join();
  }
}

void onPixelsChanged(WindowState&) { state().pixelChanges.fetch_add(1, std::memory_order_relaxed); }

void onWindowsChanged() {
  DisplayState& st = state();
  std::unique_lock<std::mutex> lock(st.mutex);
  if (!st.started) {
    bool anyTopLevel = false;
    lock.unlock();
    for (const auto& w : allWindows()) anyTopLevel = anyTopLevel || isTopLevel(*w);
    lock.lock();
    if (!anyTopLevel) return;
    // The display thread's start waits for SDL under st.mutex, so no two
    // threads start it; the loop itself takes st.mutex only briefly.
    startIfWanted();
  }
  st.windowsChanged = true;
}

constexpr WindowObserver kDisplayObserver{&onWindowsChanged, &onPixelsChanged};

}  // namespace

// The display watches the window layer from the program's start: every
// program that links platform keeps this definition (see its CMakeLists.txt),
// so windows reach the screen whether or not the program calls the display.
extern "C" const bool ks_gfx_display_watches_windows = (setWindowObserver(&kDisplayObserver), true);

}  // namespace gfx

BOOL IsDisplayOnScreen() {
  gfx::DisplayState& st = gfx::state();
  std::lock_guard<std::mutex> lock(st.mutex);
  return st.onScreen ? 1 : 0;
}

std::string WhyNotOnScreen() {
  gfx::DisplayState& st = gfx::state();
  std::lock_guard<std::mutex> lock(st.mutex);
  if (!st.started) return "no window was shown yet";
  return st.absence;
}

}  // namespace ks::win
