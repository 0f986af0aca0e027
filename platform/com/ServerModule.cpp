#include "platform/com/ServerModule.h"

#include "platform/base/WinBase.h"

namespace ks::com {

ServerModule::ServerModule() : mainThread_(win::GetCurrentThreadId()) {
  // The main thread needs its queue now: a WM_QUIT posted before its loop
  // first runs would otherwise have nowhere to go.
  win::MSG msg;
  win::PeekMessage(&msg, 0, 0, 0, win::PM_NOREMOVE);
  lock_.setOnZero([this] { onZero(); });
}

ServerModule::~ServerModule() {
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
  return monitorThread_ != nullptr;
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
