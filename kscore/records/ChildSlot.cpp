/*
 * Copies a slot by cloning its child; assignment replaces the old child only once the clone
 * exists.
 */
#include "kscore/records/ChildSlot.h"

namespace ks {

ChildSlot::ChildSlot(const ChildSlot& other) : p_(other.p_ ? other.p_->cloneHandler() : nullptr) {}

ChildSlot& ChildSlot::operator=(const ChildSlot& other) {
  if (this != &other) p_ = other.p_ ? other.p_->cloneHandler() : nullptr;
  return *this;
}

}  // namespace ks
