// The worker half of a worker apartment over a protocol P: the handler of
// the apartment's own thread. Requests reach it through its inbound channel
// from any thread and are replayed on that thread; after each replayed
// batch afterDispatch runs.
//
// Made on the creator's thread, then owned by the apartment thread, which
// runs it and deletes it on the worker thread when the loop has ended. The
// inbound channel exists from construction on, shared with the caller half.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/ExecutionModel.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "rerevuver/apartments/Nm_ActiveChannel.h"

namespace ks {

template <typename P, typename SyncImpl, typename Stg>
class ActiveObjectT : public ApartmentThreadHandler, public P, public Nm_ChannelReceiverT<P> {
 public:
  using Channel = Nm_ActiveChannelT<P, SyncImpl, Stg>;

  ActiveObjectT() : inbound_(std::make_shared<Channel>()) {}
  ~ActiveObjectT() override {
    inbound_->close();
    invokerProxy_.reset();
  }

  std::shared_ptr<Channel> inboundChannel() const { return inbound_; }

  // On the new thread once its apartment exists: opens the inbound channel
  // here and runs the loop until the apartment is told to quit.
  void onStarted(ApartmentThread& thread) override {
    invokerProxy_ = thread.invokerProxy();
    beforeLoop();
    inbound_->open(*this);
    runLoop(thread);
    // Nothing is replayed on a thread whose loop has ended.
    inbound_->close();
    afterLoop();
  }

  P& channelTarget() override { return *this; }

 protected:
  virtual void beforeLoop() {}
  virtual void runLoop(ApartmentThread& thread) { thread.activate(); }
  virtual void afterLoop() {}

 private:
  std::shared_ptr<Channel> inbound_;
  std::unique_ptr<ApartmentProxy> invokerProxy_;
};

}  // namespace ks
