// Call queues of an apartment, the proxies other threads reach them through,
// and apartment timers. A queue hands calls over from any thread and runs
// them on its apartment's thread in arrival order, through a private message
// to its hidden message-only window (at most one outstanding per queue).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "kscore/execution/Apartment.h"
#include "kscore/execution/ExecutionModel.h"
#include "kscore/base/KsMutex.h"
#include "kscore/base/OwnerContainer.h"
#include "platform/msg/Msg.h"

namespace ks {

// One dispatch cycle per batch of posted calls and scheduled dispatchers.
constexpr win::UINT KS_WM_DISPATCH = win::WM_USER + 30;
// A synchronous call, sent with the call in lParam.
constexpr win::UINT KS_WM_SENDCALL = win::WM_USER + 31;

using ApartmentCallList = OwnerContainerT<ApartmentCall, std::deque<ApartmentCall*>>;
// Ordered by identity: scheduling a dispatcher twice keeps one entry.
using PendingDispatchers = std::set<ExternalQueue*>;

// The proxies bound to an apartment or to one queue, not owned. Every
// operation takes the owner's mutex. Owned by that apartment or queue.
class ProxyList {
 public:
  enum class Kind { kApartment, kQueue };
  ProxyList(Apartment* owner, KsMutex* mutex, Kind kind) : owner_(owner), mutex_(mutex), kind_(kind) {}

  void add(ApartmentProxy* proxy);
  // Every occurrence.
  void remove(ApartmentProxy* proxy);
  // Each proxy forgets what this list's owner is (apartment or queue).
  void detachAll();

 private:
  std::vector<ApartmentProxy*> proxies_;
  Apartment* owner_;
  KsMutex* mutex_;
  Kind kind_;
};

class CallQueueImpl;
class CallQueueImpl2;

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
class CallQueueImpl final : public CallQueue {
 public:
  // `apartmentMutex` is the apartment's: proxies attach and detach under it.
  CallQueueImpl(Apartment* apartment, std::shared_ptr<KsMutex> apartmentMutex, std::uint32_t flags);
  ~CallQueueImpl() override;
  CallQueueImpl(const CallQueueImpl&) = delete;
  CallQueueImpl& operator=(const CallQueueImpl&) = delete;

  void init() override;
  CallQueueImpl* getImpl() override { return this; }
  void postCall(std::unique_ptr<ApartmentCall> call) override;
  void schedulePending(ExternalQueue* dispatcher) override;
  std::uint32_t getFlags() const override { return flags_; }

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

  Apartment* apartment() const { return apartment_; }
  win::HWND hwnd() const { return hwnd_; }
  std::uint32_t threadId() const { return threadId_; }
  ProxyList& proxyList() { return *proxyList_; }

 private:
  void dispatchCycle();
  // Puts what a failed cycle left back in front of anything that arrived meanwhile.
  void putBack(std::unique_ptr<ApartmentCallList> calls, std::unique_ptr<PendingDispatchers> pending);
  void postDispatchLocked();

  Ks_ApartmentWindow* window_ = nullptr;
  std::uint32_t threadId_ = 0;
  Apartment* apartment_;
  std::uint32_t flags_;
  std::unique_ptr<ProxyList> proxyList_;
  bool* cycleMarker_ = nullptr;
  std::unique_ptr<ApartmentCallList> calls_;
  std::unique_ptr<KsMutex> mutex_;
  std::unique_ptr<PendingDispatchers> pending_;
  win::HWND hwnd_ = 0;
  std::uint32_t posted_ = 0;
  std::set<ExternalQueue*> removed_;
  std::set<CallQueueImpl2*> externals_;
  std::shared_ptr<KsMutex> apartmentMutex_;
};

// A queue without a window of its own that rides on the root queue as one of
// its pending dispatchers. Owned by its creator and destroyed on the
// apartment thread before the root queue; postCall and schedulePending may
// be called from any thread. No proxy can be made for it.
class CallQueueImpl2 final : public CallQueue, public ExternalQueue {
 public:
  explicit CallQueueImpl2(CallQueueImpl* root) : root_(root) {}
  ~CallQueueImpl2() override;
  CallQueueImpl2(const CallQueueImpl2&) = delete;
  CallQueueImpl2& operator=(const CallQueueImpl2&) = delete;

  void init() override;
  CallQueueImpl* getImpl() override;
  void postCall(std::unique_ptr<ApartmentCall> call) override;
  void schedulePending(ExternalQueue* dispatcher) override;
  std::uint32_t getFlags() const override { return 0; }
  bool dispatchPending(Apartment& ap, CallQueue& queue) override;
  // The root queue is going: later posts and schedules refuse.
  void rootGone();

 private:
  void putBack(std::unique_ptr<ApartmentCallList> calls, std::unique_ptr<PendingDispatchers> pending);

  bool* cycleMarker_ = nullptr;
  std::unique_ptr<ApartmentCallList> calls_;
  std::unique_ptr<PendingDispatchers> pending_;
  CallQueueImpl* root_;
  std::unique_ptr<KsMutex> mutex_;
};

// A periodic timer on the root queue's window; its id is the object itself.
// Owned by its creator; start, stop and the destructor on the apartment thread.
class KsTimerImpl2 final : public KsTimer {
 public:
  explicit KsTimerImpl2(win::HWND hwnd) : hwnd_(hwnd) {}
  ~KsTimerImpl2() override;
  int start(KsTimerCallback* callback, std::uint32_t periodMs) override;
  void stop() override;
  void fire();

 private:
  std::uintptr_t id() const;

  KsTimerCallback* callback_ = nullptr;
  win::HWND hwnd_;
};

// A proxy: a handle on one queue of one apartment, bound to the thread that
// attached it. Owned by its creator; see ApartmentProxy for which operations
// other threads may use.
class ApartmentImpl::ProxyImpl final : public ApartmentProxy {
 public:
  ProxyImpl(ApartmentImpl* apartment, std::shared_ptr<KsMutex> apartmentMutex, CallQueue* queue)
      : apartment_(apartment), queue_(queue), apartmentMutex_(std::move(apartmentMutex)) {}
  ~ProxyImpl() override;
  ProxyImpl(const ProxyImpl&) = delete;
  ProxyImpl& operator=(const ProxyImpl&) = delete;

  void attach() override;
  void postCall(std::unique_ptr<ApartmentCall> call) override;
  void detach(bool apartmentGone) override;
  std::unique_ptr<ApartmentProxy> createProxy(CallQueue* queue) override;
  std::unique_ptr<ApartmentProxy> clone() override;
  void quitAndWait(std::uint32_t ms) override;
  void sendCall(std::unique_ptr<ApartmentCall> call) override;
  void schedulePending(ExternalQueue* dispatcher) override;
  void quit() override;

 private:
  void checkThread() const;

  ApartmentImpl* apartment_;
  CallQueue* queue_;
  std::uint32_t threadId_ = 0;
  // Both pointers above are read and cleared only under this mutex, which
  // stays alive as long as any proxy of the apartment does.
  std::shared_ptr<KsMutex> apartmentMutex_;
  bool registered_ = false;
};

// Collects item pointers (not owned); nothing in the system waits on it.
class ApartmentImpl::WaitApartmentOpImpl final : public WaitApartmentOp {
 public:
  explicit WaitApartmentOpImpl(Apartment* apartment) : apartment_(apartment) {}
  void init() override {}
  void add(void* item) override { items_.push_back(item); }
  bool isEmpty() const override { return items_.empty(); }

 private:
  std::vector<void*> items_;
  [[maybe_unused]] Apartment* apartment_;
};

}  // namespace ks
