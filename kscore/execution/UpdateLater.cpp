#include "kscore/execution/UpdateLater.h"

#include "kscore/execution/Apartment.h"

namespace ks {

UpdateLater::UpdateLater() = default;

UpdateLater::~UpdateLater() { queue_.reset(); }

bool UpdateLater::requestUpdate(std::uint32_t bits) {
  if ((bits_.load() & bits) == bits) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!queue_) queue_ = createExternalQueueInCurrentApartment();
  // Set before scheduling: a dispatch that runs at once must see the bits.
  const std::uint32_t before = bits_.fetch_or(bits);
  if ((before & bits) == bits) return false;
  queue_->schedulePending(this);
  return true;
}

bool UpdateLater::takeRequest(std::uint32_t bits) { return (bits_.fetch_and(~bits) & bits) != 0; }

}  // namespace ks
