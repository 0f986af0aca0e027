/*
 * Deep-copies the stored protocol calls through cloneStorage() whenever the slot is copied; an
 * empty slot copies as empty.
 */
#include "kscore/records/StorageSlot.h"

namespace ks {

StorageSlot::StorageSlot(const StorageSlot& other)
    : p_(other.p_ ? other.p_->cloneStorage() : nullptr) {}

StorageSlot& StorageSlot::operator=(const StorageSlot& other) {
  if (this != &other) p_ = other.p_ ? other.p_->cloneStorage() : nullptr;
  return *this;
}

}  // namespace ks
