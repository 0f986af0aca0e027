// What the generated synchronized forwarders share: every call is stored,
// under the owning service's mutex, in a pending storage, and the owner is
// told calls are pending; the owner's apartment later takes the storage out
// whole. Tag operations may be called from any thread.
#pragma once

#include <memory>

#include "kscore/base/ExecutionModel.h"
#include "kscore/base/KsMutex.h"
#include "kscore/records/XtagHandler.h"

namespace ks {

// Sync is the forwarder interface (the protocol plus takePending), Stg the
// protocol's storage type.
template <typename Sync, typename Stg>
class ProtocolSyncT : public Sync {
 public:
  using NewStorage = std::unique_ptr<Stg> (*)();

  ProtocolSyncT(KsMutex* mutex, DispatchPendingProtocol* dispatcher, NewStorage newStorage)
      : mutex_(mutex), dispatcher_(dispatcher), newStorage_(newStorage) {}

  // Pending records are deleted undelivered.
  ~ProtocolSyncT() override = default;

  std::unique_ptr<Stg> takePending() override {
    KsMutexGuard guard(mutex_);
    return std::move(pending_);
  }

 protected:
  // The stored call is made before the lock is taken, so the lock covers
  // only the append and the announcement.
  template <auto Op, typename R>
  void forward(std::unique_ptr<R> rec, const char* tag) {
    if (!rec) return;
    XtagHandler* stored = rec.get();
    auto call = Stg::template makeCall<Op>(std::move(rec), tag);
    KsMutexGuard guard(mutex_);
    if (!pending_) pending_ = newStorage_();
    pending_->store(std::move(call));
    if (dispatcher_) dispatcher_->dispatchPending(this, stored);
  }

 private:
  KsMutex* mutex_;
  DispatchPendingProtocol* dispatcher_;
  NewStorage newStorage_;
  std::unique_ptr<Stg> pending_;
};

}  // namespace ks
