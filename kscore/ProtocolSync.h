// What the generated synchronized forwarders share: every call is stored,
// under the owning service's mutex, in a pending storage, and the owner is
// told calls are pending; the owner's apartment later takes the storage out
// whole. Tag operations may be called from any thread.
#pragma once

#include <memory>

#include "kscore/ExecutionModel.h"
#include "kscore/KsMutex.h"
#include "kscore/XtagHandler.h"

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
  template <auto Op, typename R>
  void forward(std::unique_ptr<R> rec) {
    if (!rec) return;
    KsMutexGuard guard(mutex_);
    if (!pending_) pending_ = newStorage_();
    XtagHandler* stored = rec.get();
    (pending_.get()->*Op)(std::move(rec));
    if (dispatcher_) dispatcher_->dispatchPending(this, stored);
  }

 private:
  KsMutex* mutex_;
  DispatchPendingProtocol* dispatcher_;
  NewStorage newStorage_;
  std::unique_ptr<Stg> pending_;
};

}  // namespace ks
