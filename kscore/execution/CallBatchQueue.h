// What both call-queue kinds share: calls and pending dispatchers arrive from
// any thread under the queue's mutex, a dispatch cycle on the apartment
// thread takes them out whole and runs the dispatchers, then the calls, in
// arrival order, and what a failing cycle left goes back in front of later
// work. A queue may be destroyed by one of its own calls; the cycle then
// stops at once and drops the rest unexecuted.
#pragma once

#include <deque>
#include <memory>
#include <set>

#include "kscore/base/ExecutionModel.h"
#include "kscore/base/KsMutex.h"
#include "kscore/base/OwnerContainer.h"

namespace ks {

using ApartmentCallList = OwnerContainerT<ApartmentCall, std::deque<ApartmentCall*>>;
// Ordered by identity: scheduling a dispatcher twice keeps one entry.
using PendingDispatchers = std::set<ExternalQueue*>;

class CallBatchQueue : public CallQueue {
 public:
  CallBatchQueue(const CallBatchQueue&) = delete;
  CallBatchQueue& operator=(const CallBatchQueue&) = delete;

  // Any thread.
  void postCall(std::unique_ptr<ApartmentCall> call) final;
  void schedulePending(ExternalQueue* dispatcher) final;

 protected:
  CallBatchQueue() = default;
  ~CallBatchQueue() override = default;

  // Under the queue's mutex, whenever work arrives or is put back: makes
  // sure a dispatch cycle of this queue will come.
  virtual void requestCycle() = 0;
  // Under the queue's mutex, as a cycle takes its batch out.
  virtual void onBatchTaken() {}
  // A dispatcher cancelled during the running cycle is not called.
  virtual bool cancelled(ExternalQueue* /*dispatcher*/) const { return false; }

  // One dispatch cycle on the apartment thread; `ap` is handed to every call.
  void runCycle(Apartment& ap);
  // Tells a running cycle that the queue is gone; the first thing a
  // destructor does.
  void markDestroyed();
  // Deletes what is still queued, unexecuted.
  void dropQueued();
  // Under the queue's mutex: a scheduled dispatcher leaves the queue again.
  void eraseScheduled(ExternalQueue* dispatcher) {
    if (pending_) pending_->erase(dispatcher);
  }

  std::unique_ptr<KsMutex> mutex_;

 private:
  void putBack(std::unique_ptr<ApartmentCallList> calls, std::unique_ptr<PendingDispatchers> pending);

  // Set while a cycle runs: the flag it checks after every step.
  bool* cycleMarker_ = nullptr;
  std::unique_ptr<ApartmentCallList> calls_;
  std::unique_ptr<PendingDispatchers> pending_;
};

}  // namespace ks
