// Internal to platform/msg: the per-thread registration shared by the thread
// registry and the message queues. A ThreadState belongs to its thread; it is
// created on the thread's first use of this layer and torn down when the
// thread ends, after the thread's C++ thread_local objects are destroyed, so
// that their destructors may still destroy windows and post messages.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/msg/Msg.h"

namespace ks::win {

// Signalled once when its thread has ended. Shared by the registry and every
// holder of an HTHREAD; any thread may wait on it.
class ThreadHandle {
 public:
  explicit ThreadHandle(DWORD threadId) : threadId_(threadId) {}
  DWORD threadId() const { return threadId_; }
  void signalEnd();
  bool ended();
  DWORD wait(DWORD timeoutMs);

 private:
  const DWORD threadId_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

namespace detail {

class ThreadQueue;

struct ThreadState {
  std::shared_ptr<ThreadHandle> handle;
  // Created on the first call that needs a queue; null until then.
  std::shared_ptr<ThreadQueue> queue;
  // The queue is gone and the end is yet to be signalled.
  bool tornDown = false;
};

// The calling thread's state, registered on first use; null once the
// thread's teardown has begun (late callers then see a thread without queue).
ThreadState* threadState();

// Defined with the queues: drops the thread's windows from the registry,
// releases senders still waiting on it and closes the queue to new messages.
void tearDownQueue(ThreadState& state);

}  // namespace detail
}  // namespace ks::win
