// One direction of the traffic between the two halves of a named apartment:
// a locked forwarder that any thread may call with owned records, and a
// call queue on the receiving thread on which the stored calls are replayed
// in the order they took the lock, a whole batch per dispatch pass.
//
// Shared by both halves: whichever half goes first, the other can still
// send into it (the records then wait undelivered and go with the channel),
// and a sender never reaches a receiver that is gone. The forwarder and
// dispatchPending(forwarder, record) may be called from any thread; open,
// close and the replay run on the receiving thread. The channel's mutex is
// held only while a call is stored, the storage is taken or the receiver
// changes, never while calls are replayed.
#pragma once

#include <exception>
#include <memory>

#include "kscore/base/AssertionException.h"
#include "kscore/base/ExecutionModel.h"
#include "kscore/base/KsMutex.h"
#include "kscore/execution/Apartment.h"
#include "kscore/execution/CallQueue.h"
#include "rerevuver/base/RerEvuverLog.h"

namespace ks {

// What replayed calls reach, on the receiving thread.
template <typename P>
class Nm_ChannelReceiverT {
 public:
  virtual ~Nm_ChannelReceiverT() = default;
  virtual P& channelTarget() = 0;
  // After each replayed batch; true asks for another pass without new calls.
  virtual bool afterDispatch() { return false; }
  // A name for log lines about failed calls.
  virtual const std::string& channelName() const = 0;
};

// Logs the exception being handled at ERROR; `what` says what failed.
void logChannelFailure(const std::string& name, const char* what);

template <typename P, typename SyncImpl, typename Stg>
class Nm_ActiveChannelT final : public DispatchPendingProtocol, public ExternalQueue {
 public:
  Nm_ActiveChannelT() : mutex_(newMutex()), forwarder_(SyncImpl::create(mutex_.get(), this)) {}
  ~Nm_ActiveChannelT() override {
    close();
    forwarder_.reset();
  }
  Nm_ActiveChannelT(const Nm_ActiveChannelT&) = delete;
  Nm_ActiveChannelT& operator=(const Nm_ActiveChannelT&) = delete;

  // Any thread: where senders put their records.
  P& forwarder() { return *forwarder_; }

  // On the receiving thread: replays go to `receiver` (not owned) from now
  // on; what was stored before is scheduled at once.
  void open(Nm_ChannelReceiverT<P>& receiver) {
    Apartment& ap = currentApartment();
    std::unique_ptr<CallQueueImpl> queue = ap.createCallQueue();
    std::unique_ptr<ApartmentProxy> proxy = ap.createProxy(queue.get());
    KsMutexGuard guard(mutex_.get());
    queue_ = std::move(queue);
    proxy_ = std::move(proxy);
    receiver_ = &receiver;
    scheduled_ = false;
    scheduleLocked();
  }

  // On the receiving thread (or on any thread when the channel was never
  // opened): nothing is replayed any more.
  void close() {
    std::unique_ptr<ApartmentProxy> proxy;
    std::unique_ptr<CallQueueImpl> queue;
    {
      KsMutexGuard guard(mutex_.get());
      receiver_ = nullptr;
      proxy = std::move(proxy_);
      queue = std::move(queue_);
    }
    proxy.reset();
    queue.reset();
  }

  // The receiving thread's queue; null while closed.
  CallQueue* queue() const { return queue_.get(); }

  bool isOpen() const {
    KsMutexGuard guard(mutex_.get());
    return receiver_ != nullptr;
  }

  // DispatchPendingProtocol: the forwarder has just stored a call and holds
  // the lock. One schedule serves every call stored until the replay takes
  // them, so a burst costs one wake-up of the receiving thread.
  void dispatchPending(QcfProtocolBase*, XtagHandler*) override { scheduleLocked(); }

  // ExternalQueue: the replay, on the receiving thread. A call that fails
  // is logged and the rest of the batch still runs.
  bool dispatchPending(Apartment&, CallQueue&) override {
    Nm_ChannelReceiverT<P>* receiver;
    {
      KsMutexGuard guard(mutex_.get());
      // Cleared before the storage is taken, so a call stored after the
      // take schedules the channel again.
      scheduled_ = false;
      receiver = receiver_;
    }
    if (!receiver) return false;
    std::unique_ptr<Stg> pending = forwarder_->takePending();
    if (pending)
      pending->deliverEachTo(receiver->channelTarget(),
                             [receiver] { logChannelFailure(receiver->channelName(), "a delivered call"); });
    return receiver->afterDispatch();
  }

 private:
  // Under the mutex. Without an open receiving side the calls wait.
  void scheduleLocked() {
    if (!proxy_ || scheduled_) return;
    try {
      // A proxy belongs to the thread that made it: the sender gets its own.
      std::unique_ptr<ApartmentProxy> mine = proxy_->clone();
      mine->schedulePending(this);
      scheduled_ = true;
    } catch (const AssertionException&) {
      // The receiving apartment is ending; its side closes the channel.
      logChannelFailure(receiver_ ? receiver_->channelName() : std::string(), "scheduling a replay");
    }
  }

  std::unique_ptr<KsMutex> mutex_;
  std::unique_ptr<SyncImpl> forwarder_;
  std::unique_ptr<CallQueueImpl> queue_;
  std::unique_ptr<ApartmentProxy> proxy_;
  Nm_ChannelReceiverT<P>* receiver_ = nullptr;
  bool scheduled_ = false;
};

}  // namespace ks
