// Deferred updates: an owner asks for work by setting request bits and gets
// one call of its dispatchPending in the next dispatch cycle of the apartment
// that made the first request, however many requests arrive before then.
//
// Owned by (or part of) the object that wants the updates. The first
// requestUpdate runs on that apartment's thread (it creates the external
// queue there); later requests and takeRequest may come from any thread. The
// object is destroyed on that apartment's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kscore/base/ExecutionModel.h"
#include "kscore/execution/CallQueue.h"

namespace ks {

class UpdateLater : public ExternalQueue {
 public:
  UpdateLater();
  ~UpdateLater() override;
  UpdateLater(const UpdateLater&) = delete;
  UpdateLater& operator=(const UpdateLater&) = delete;

  // True when the request added a bit. Bits stay set until the owner takes
  // them, so repeated requests cost nothing until then.
  bool requestUpdate(std::uint32_t bits);
  // Clears the bits; true when any of them was set.
  bool takeRequest(std::uint32_t bits);
  std::uint32_t requested() const { return bits_.load(); }

 private:
  std::atomic<std::uint32_t> bits_{0};
  std::mutex mutex_;
  std::unique_ptr<CallQueueImpl2> queue_;
};

}  // namespace ks
