// The call queues of an apartment. A queue hands calls over from any thread
// and runs them on its apartment's thread in arrival order: the queue with a
// window of its own through a private message to that hidden message-only
// window (at most one outstanding per queue), the external queue as a pending
// dispatcher of its apartment's root queue.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "kscore/execution/Apartment.h"
#include "kscore/execution/CallBatchQueue.h"
#include "platform/msg/Msg.h"

namespace ks {

// One dispatch cycle per batch of posted calls and scheduled dispatchers.
constexpr win::UINT KS_WM_DISPATCH = win::WM_USER + 30;
// A synchronous call, sent with the call in lParam.
constexpr win::UINT KS_WM_SENDCALL = win::WM_USER + 31;

class CallQueueImpl;
class CallQueueImpl2;
class ProxyList;

// The window-procedure object of a queue's hidden window. It belongs to its
// window and deletes itself after the window's final message; once its queue
// is gone it only logs and discards private messages. Apartment thread only.
class Ks_ApartmentWindow final : public win::WindowProc {
 public:
  Ks_ApartmentWindow(CallQueueImpl* queue, Apartment* apartment, std::uint32_t flags)
      : queue_(queue), apartment_(apartment), flags_(flags) {}

  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;
  void onFinalMessage(win::HWND hwnd) override;
  void disconnect() { queue_ = nullptr; }

  // A queue may be destroyed by a call running inside its own window's
  // procedure, so its window goes in a later cycle of the root queue of the
  // calling thread's current apartment.
  static void destroyLater(win::HWND hwnd);

 private:
  CallQueueImpl* queue_;
  [[maybe_unused]] Apartment* apartment_;
  [[maybe_unused]] std::uint32_t flags_;
};

// Destroys a window when it runs; dropped unexecuted, it still destroys the
// window (on the window's thread) so that the window object is not lost.
class KsDestroyWndRequest final : public ApartmentCall {
 public:
  explicit KsDestroyWndRequest(win::HWND hwnd) : hwnd_(hwnd) {}
  ~KsDestroyWndRequest() override;
  void execute(Apartment& ap, CallQueue& queue) override;

 private:
  win::HWND hwnd_;
};

// A queue with its own window. Owned by its creator (the root queue by its
// apartment), created and destroyed on the apartment thread; postCall and
// schedulePending may be called from any thread.
class CallQueueImpl final : public CallBatchQueue {
 public:
  // `apartmentMutex` is the apartment's: proxies attach and detach under it.
  CallQueueImpl(Apartment* apartment, std::shared_ptr<KsMutex> apartmentMutex, std::uint32_t flags);
  ~CallQueueImpl() override;

  void init() override;
  CallQueueImpl* getImpl() override { return this; }
  std::uint32_t getFlags() const override { return flags_; }
  Apartment* apartment() const override { return apartment_; }
  ProxyList* proxyList() override { return proxyList_.get(); }
  win::HWND window() const override { return hwnd_; }

  // Runs the call on the apartment thread and waits for it; deletes it after.
  void sendCall(std::unique_ptr<ApartmentCall> call);
  static void sendCallToWindow(win::HWND hwnd, std::unique_ptr<ApartmentCall> call);
  // Apartment thread: the dispatcher is not called again in the running cycle.
  void cancelPending(ExternalQueue* dispatcher);
  // Apartment thread: the external queues riding on this one, told when it goes.
  void addExternal(CallQueueImpl2* queue) { externals_.insert(queue); }
  void removeExternal(CallQueueImpl2* queue) { externals_.erase(queue); }

  // The window's message handler; false for messages it leaves alone.
  bool processWindowMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT& result);

  std::uint32_t threadId() const { return threadId_; }

 protected:
  void requestCycle() override;
  void onBatchTaken() override;
  bool cancelled(ExternalQueue* dispatcher) const override { return removed_.count(dispatcher) != 0; }

 private:
  Ks_ApartmentWindow* window_ = nullptr;
  std::uint32_t threadId_ = 0;
  Apartment* apartment_;
  std::uint32_t flags_;
  std::unique_ptr<ProxyList> proxyList_;
  win::HWND hwnd_ = 0;
  std::uint32_t posted_ = 0;
  std::set<ExternalQueue*> removed_;
  std::set<CallQueueImpl2*> externals_;
  std::shared_ptr<KsMutex> apartmentMutex_;
};

// The external queue (the name is the one its users know): a queue without a
// window of its own that rides on the root queue as one of its pending
// dispatchers. Owned by its creator and destroyed on the apartment thread
// before the root queue; postCall and schedulePending may be called from any
// thread. No proxy can be made for it.
class CallQueueImpl2 final : public CallBatchQueue, public ExternalQueue {
 public:
  explicit CallQueueImpl2(CallQueueImpl* root) : root_(root) {}
  ~CallQueueImpl2() override;

  void init() override;
  CallQueueImpl* getImpl() override;
  std::uint32_t getFlags() const override { return 0; }
  Apartment* apartment() const override { return root_ ? root_->apartment() : nullptr; }
  bool dispatchPending(Apartment& ap, CallQueue& queue) override;
  // The root queue is going: later posts and schedules refuse.
  void rootGone();

 protected:
  // Refuses once the root queue is gone (or was never there).
  void requestCycle() override;

 private:
  CallQueueImpl* root_;
};

}  // namespace ks
