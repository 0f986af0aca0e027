#include "kscore/execution/CallBatchQueue.h"

namespace ks {
namespace {

// Calls that arrived while a failed batch ran go behind what that batch left.
void prependCalls(std::unique_ptr<ApartmentCallList>& queued, std::unique_ptr<ApartmentCallList> remainder) {
  if (!remainder || remainder->empty()) return;
  if (queued) {
    auto& later = queued->items();
    remainder->items().insert(remainder->items().end(), later.begin(), later.end());
    later.clear();  // the pointers now belong to `remainder`
  }
  queued = std::move(remainder);
}

void mergePending(std::unique_ptr<PendingDispatchers>& queued, std::unique_ptr<PendingDispatchers> remainder) {
  if (!remainder || remainder->empty()) return;
  if (queued)
    queued->insert(remainder->begin(), remainder->end());
  else
    queued = std::move(remainder);
}

}  // namespace

void CallBatchQueue::postCall(std::unique_ptr<ApartmentCall> call) {
  KsMutexGuard guard(*mutex_);
  requestCycle();
  if (!calls_) calls_ = std::make_unique<ApartmentCallList>();
  calls_->append(std::move(call));
}

void CallBatchQueue::schedulePending(ExternalQueue* dispatcher) {
  KsMutexGuard guard(*mutex_);
  requestCycle();
  if (!pending_) pending_ = std::make_unique<PendingDispatchers>();
  pending_->insert(dispatcher);
}

void CallBatchQueue::markDestroyed() {
  if (cycleMarker_) *cycleMarker_ = true;
}

void CallBatchQueue::dropQueued() {
  pending_.reset();
  calls_.reset();
}

// Each dispatcher leaves the taken set before it runs, so when one throws,
// what is left is exactly what has not run. Where the queue is gone, nothing
// of it is touched again: `destroyed` lives on this stack, and a cycle nested
// in another (a call that pumps messages) passes the news on to the outer one.
void CallBatchQueue::runCycle(Apartment& ap) {
  bool destroyed = false;
  bool* const outer = cycleMarker_;
  cycleMarker_ = &destroyed;
  std::unique_ptr<ApartmentCallList> calls;
  std::unique_ptr<PendingDispatchers> pending;
  {
    KsMutexGuard guard(*mutex_);
    onBatchTaken();
    calls = std::move(calls_);
    pending = std::move(pending_);
  }
  auto endCycle = [&] {
    if (destroyed) {
      if (outer) *outer = true;
    } else {
      cycleMarker_ = outer;
    }
  };
  try {
    while (pending && !pending->empty()) {
      ExternalQueue* dispatcher = *pending->begin();
      pending->erase(pending->begin());
      if (cancelled(dispatcher)) continue;
      const bool again = dispatcher->dispatchPending(ap, *this);
      if (destroyed) break;
      if (again) schedulePending(dispatcher);
    }
    while (!destroyed && calls && !calls->empty()) {
      std::unique_ptr<ApartmentCall> call = calls->takeFront();
      if (call) call->execute(ap, *this);
    }
  } catch (...) {
    if (!destroyed) putBack(std::move(calls), std::move(pending));
    endCycle();
    throw;
  }
  endCycle();
  // With the queue gone, whatever is left of the batch dies here unexecuted.
}

void CallBatchQueue::putBack(std::unique_ptr<ApartmentCallList> calls, std::unique_ptr<PendingDispatchers> pending) {
  if (pending) {
    for (auto it = pending->begin(); it != pending->end();) it = cancelled(*it) ? pending->erase(it) : std::next(it);
  }
  KsMutexGuard guard(*mutex_);
  const bool any = (calls && !calls->empty()) || (pending && !pending->empty());
  prependCalls(calls_, std::move(calls));
  mergePending(pending_, std::move(pending));
  if (any) requestCycle();
}

}  // namespace ks
