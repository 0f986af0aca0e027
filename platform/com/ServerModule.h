// The module of a local server: its lock count (live objects and server
// locks) and the idle shutdown. When the count falls to zero the monitor
// thread waits until the idle time passes without another fall to zero and
// with the count still zero, then posts WM_QUIT to the main thread, whose
// loop then ends. The main loop's first turn counts as such a fall when no
// object lives yet, so a server no client ever reaches (its activating
// client gave up, or it was started by hand) ends the same way. Without
// delayed shutdown WM_QUIT is posted at once. Constructed on the main
// thread; lock and unlock from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "platform/com/ClassFactory.h"
#include "platform/com/HeapGauge.h"
#include "platform/msg/Msg.h"

namespace ks::com {

class ServerModule {
 public:
  // The calling thread is the main thread.
  ServerModule();
  ~ServerModule();
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;

  ModuleLock& moduleLock() { return lock_; }
  long lockCount() const { return lock_.count(); }
  win::DWORD mainThreadId() const { return mainThread_; }

  void setIdleTimeoutMs(win::DWORD ms) { idleMs_ = ms; }
  win::DWORD idleTimeoutMs() const { return idleMs_; }
  void setDelayShutdown(bool delay) { delayShutdown_ = delay; }
  bool delayShutdown() const { return delayShutdown_; }

  // Starts the monitor thread, and the memory report on SIGUSR1
  // (HeapGauge.h); false when the thread cannot be started. Called on the
  // main thread before its loop runs.
  bool startMonitor();

 private:
  class LoopStart;

  void onZero();
  void onLoopStart();
  void monitor();

  ModuleLock lock_;
  const win::DWORD mainThread_;
  std::atomic<win::DWORD> idleMs_{5000};
  std::atomic<bool> delayShutdown_{true};
  std::atomic<bool> activity_{false};
  std::atomic<bool> stopping_{false};
  win::Event shutdownEvent_{false, false};
  win::HTHREAD monitorThread_;
  std::unique_ptr<LoopStart> loopStart_;
  std::unique_ptr<MemoryReportSignal> memoryReport_;
};

}  // namespace ks::com
