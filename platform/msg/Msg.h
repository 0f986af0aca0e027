// Per-thread message queues and windows in the shape the apartments, the
// socket layer and the viewer windows expect of the Windows user services.
//
// Every thread that touches this layer gets a queue on first use. A window
// belongs to the thread that created it: its procedure runs only there, and
// DestroyWindow, SetTimer and KillTimer must be called there. PostMessage,
// PostThreadMessage and SendMessage may be called from any thread.
//
// One epoll wait per thread covers the queue (an eventfd), its timers and any
// file descriptors watched with WatchFd, so sockets plug into the same wait.
//
// When a thread ends (after its thread_local objects are destroyed), its
// queue goes: senders still waiting on it get 0, its queued messages are
// dropped, and its remaining windows leave the registry without their
// procedures being called (their handles become invalid).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/WinBase.h"

namespace ks::win {

// Window handles are positive 32-bit numbers (records carry them as uint32);
// 0 is no window.
using HWND = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Parent of message-only windows.
constexpr HWND HWND_MESSAGE = 0xFFFFFFFDu;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // milliseconds of a monotonic clock when queued
};

// The window-procedure object of one window (the C++ stand-in for a window
// class and its message map). Called only on the window's thread.
class WindowProc {
 public:
  virtual ~WindowProc() = default;
  virtual LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Called once after WM_NCDESTROY, when the handle is no longer valid; an
  // object that owns itself deletes itself here.
  virtual void onFinalMessage(HWND /*hwnd*/) {}
  // What DefWindowProc does for this window: a window layer built on this
  // one (platform/gfx) gives its windows their default behaviour here.
  virtual LRESULT defaultProc(HWND /*hwnd*/, UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    return 0;
  }
};

// Creates a window on the calling thread; `parent` is HWND_MESSAGE for a
// message-only window, 0 for a top-level window or another window. WM_CREATE
// is sent to `proc` before the call returns. Returns 0 on failure (a
// WM_CREATE result of -1, after which the window is destroyed as by
// DestroyWindow, onFinalMessage included). `proc` is not owned.
HWND CreateWindowEx(HWND parent, WindowProc* proc);
// On the window's thread: sends WM_DESTROY and WM_NCDESTROY, invalidates the
// handle, drops the window's timers and queued messages, then calls
// onFinalMessage. False for an unknown handle or from another thread.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
// Changes the parent in the registry (0: top-level); returns the previous
// parent, or 0 with ERROR_INVALID_HANDLE for an unknown window or parent or a
// parent that would make a cycle. Message-only windows keep HWND_MESSAGE.
HWND SetParent(HWND hwnd, HWND newParent);
// The thread that owns the window; 0 for an unknown handle.
DWORD GetWindowThreadProcessId(HWND hwnd);
// Unhandled messages: the window procedure object's defaultProc on the
// window's thread (0 for everything unless a window layer says otherwise).
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Queues a message for the window's thread. False for an unknown window.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a thread message (hwnd 0). False when no such thread has a queue.
// Posting WM_QUIT this way is plain FIFO with other posted messages.
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// On the window's thread the procedure is called directly. From another
// thread the caller blocks until the owner has run it; while it waits, it
// runs messages sent to its own thread (so a send back does not deadlock).
// 0 for an unknown window, when the window is destroyed or its thread ends
// before it runs, or when the procedure run for another thread throws.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: GetMessage returns WM_QUIT once no
// posted message is waiting, including messages posted meanwhile.
void PostQuitMessage(int exitCode);
// Whether a WM_QUIT posted to the calling thread (PostThreadMessage) waits
// in its queue: work that could go on for long, such as reading a peer
// that sends faster than the thread gets through it, yields to the stop.
bool QuitWaiting();

// Waits for the next message of the calling thread. Sent messages are run
// inside the call and never returned. Order: posted messages (FIFO, thread
// messages and window messages together), then a pending PostQuitMessage,
// then WM_TIMER of expired timers (only when nothing else is waiting; one
// WM_TIMER per timer however many periods passed). Returns 0 for WM_QUIT,
// nonzero otherwise. `hwnd` and the range filter are accepted; 0/0/0 takes all.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// As GetMessage, without waiting; false when nothing is there.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Calls the procedure of msg->hwnd; a thread message (hwnd 0) does nothing.
LRESULT DispatchMessage(const MSG* msg);
// No keyboard translation on this platform; returns false.
BOOL TranslateMessage(const MSG* msg);

// Periodic timer of a window (the caller's own thread only); `id` is any
// value, typically an object pointer. Restarting an id replaces its period.
// Returns `id` (or 1 when id is 0) on success, 0 on failure. Timer procedures
// are not supported; WM_TIMER reaches the window with wParam = id. Periods
// below 10 ms are taken as 10 ms, as on the system this layer stands in for.
std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs);
BOOL KillTimer(HWND hwnd, std::uintptr_t id);

// Watches a file descriptor in the calling thread's wait: `onReady` is called
// with the ready epoll event bits on this thread, from inside GetMessage,
// PeekMessage or a waiting SendMessage (level-triggered). Returns a watch id
// (>0) or 0 on failure. ModifyFdWatch changes the event bits; UnwatchFd
// removes the watch (safe from inside its own callback); unwatch before
// closing the fd, since a reused fd number would otherwise be confused.
using FdCallback = std::function<void(std::uint32_t epollEvents)>;
int WatchFd(int fd, std::uint32_t epollEvents, FdCallback onReady);
BOOL ModifyFdWatch(int watchId, std::uint32_t epollEvents);
BOOL UnwatchFd(int watchId);

// Runs `fn` on the calling thread when it ends, after its remaining windows
// have left the registry: for layers that keep their own state per window
// (their procedure objects may be gone by then and are never called).
void AtThreadEnd(std::function<void()> fn);

// Thread registry: a handle that becomes signalled when the thread ends.
// Every thread that used this layer, or was started with StartThread, is
// known; OpenThread of an unknown or already ended thread gives null.
class ThreadHandle;
using HTHREAD = std::shared_ptr<ThreadHandle>;
HTHREAD OpenThread(DWORD threadId);

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Waits for the thread's end; WAIT_FAILED for a null handle. INFINITE waits
// without limit.
DWORD WaitForSingleObject(const HTHREAD& thread, DWORD timeoutMs);

// A modal loop, as a single-threaded apartment runs one while its outgoing
// call waits: serves the calling thread (messages sent to it, its fd
// watches, its window timers, messages posted to its windows) until `done`,
// checked before each step, returns true, or `timeoutMs` passes. Thread
// messages, a quit, the posted messages of a window whose procedure is
// running on this thread and a timer whose WM_TIMER is running stay for the
// thread's own loop: a window is never re-entered by a posted message while
// it has not finished one. Returns what `done` returns last.
// What it does not promise:
// - An exception thrown by work it serves leaves the wait at once and
//   reaches the waiter, which must leave its own state as it found it.
// - Waits nest last in, first out: work served here that waits in turn
//   holds this wait until its own is over, however soon `done` is true.
// - Only a window inside a posted or sent message counts as running; one
//   inside WM_CREATE or WM_DESTROY (called directly) does not, and its
//   posted messages are served.
bool WaitServing(const std::function<bool()>& done, DWORD timeoutMs = INFINITE);

// Whether the calling thread runs a piece of its loop's work now (a
// message, a sent message, a ready descriptor's callback): the calls a
// server's clients make, where what a hot path reads (whether a settings
// file changed) may be looked at less often than at every read.
bool ServingLoopWork();

// How many looks the calling thread's loop has taken at its ready
// descriptors: the descriptors one look finds ready are served in turn
// before the next look, so work that must share a turn among sources
// (a client's connections) knows its turn by it.
std::uint64_t DescriptorLooks();

// Starts a detached thread that is registered before `body` runs; returns its
// id (after it is known) and, when asked, its handle.
DWORD StartThread(std::function<void()> body, HTHREAD* handle = nullptr);

// Manual- or auto-reset event.
class Event {
 public:
  Event(bool manualReset, bool initialState);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void set();
  void reset();
  // WAIT_OBJECT_0 or WAIT_TIMEOUT; an auto-reset event is reset by a successful wait.
  DWORD wait(DWORD timeoutMs);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ks::win
