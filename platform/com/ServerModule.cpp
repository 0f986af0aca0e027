#include "platform/com/ServerModule.h"

#include "platform/base/WinBase.h"

namespace ks::com {

// A message to the main thread's own loop, which reaches it only once the
// loop runs: a server whose start-up takes longer than its idle time still
// serves the client that started it.
class ServerModule::LoopStart final : public win::WindowProc {
 public:
  explicit LoopStart(ServerModule& module) : module_(module) {
    hwnd_ = win::CreateWindowEx(win::HWND_MESSAGE, this);
    if (hwnd_) win::PostMessage(hwnd_, kLoopStarted, 0, 0);
  }
  ~LoopStart() override {
    if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
  }
  LoopStart(const LoopStart&) = delete;
  LoopStart& operator=(const LoopStart&) = delete;

  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override {
    if (msg == kLoopStarted) {
      module_.onLoopStart();
      return 0;
    }
    if (msg == win::WM_NCDESTROY) hwnd_ = 0;
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
  }

 private:
  static constexpr win::UINT kLoopStarted = win::WM_USER + 1;
  ServerModule& module_;
  win::HWND hwnd_ = 0;
};

ServerModule::ServerModule() : mainThread_(win::GetCurrentThreadId()) {
  // The main thread needs its queue now: a WM_QUIT posted before its loop
  // first runs would otherwise have nowhere to go.
  win::MSG msg;
  win::PeekMessage(&msg, 0, 0, 0, win::PM_NOREMOVE);
  lock_.setOnZero([this] { onZero(); });
}

ServerModule::~ServerModule() {
  memoryReport_.reset();
  loopStart_.reset();
  lock_.setOnZero({});
  if (monitorThread_) {
    stopping_ = true;
    shutdownEvent_.set();
    win::WaitForSingleObject(monitorThread_, win::INFINITE);
  }
}

bool ServerModule::startMonitor() {
  if (monitorThread_) return true;
  win::StartThread([this] { monitor(); }, &monitorThread_);
  if (!monitorThread_) return false;
  loopStart_ = std::make_unique<LoopStart>(*this);
  memoryReport_ = std::make_unique<MemoryReportSignal>();
  return true;
}

void ServerModule::onLoopStart() {
  if (delayShutdown_ && lock_.count() == 0) onZero();
}

void ServerModule::onZero() {
  if (!delayShutdown_) {
    win::PostThreadMessage(mainThread_, win::WM_QUIT, 0, 0);
    return;
  }
  activity_ = true;
  shutdownEvent_.set();
}

void ServerModule::monitor() {
  for (;;) {
    shutdownEvent_.wait(win::INFINITE);
    if (stopping_) return;
    // Each fall to zero inside the idle time starts the wait again.
    do {
      activity_ = false;
    } while (shutdownEvent_.wait(idleMs_) == win::WAIT_OBJECT_0 && !stopping_);
    if (stopping_) return;
    if (!activity_ && lock_.count() == 0) {
      win::PostThreadMessage(mainThread_, win::WM_QUIT, 0, 0);
      return;
    }
  }
}

}  // namespace ks::com
