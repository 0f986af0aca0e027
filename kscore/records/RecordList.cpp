/*
 * Deep-copies a list entry by entry, nulls included; assignment copies first and swaps afterwards,
 * so a clone that throws leaves the target unchanged.
 */
#include "kscore/records/RecordList.h"

namespace ks {

RecordListBase::RecordListBase(const RecordListBase& other) {
  items_.reserve(other.items_.size());
  for (const std::unique_ptr<XtagHandler>& h : other.items_) items_.push_back(h ? h->cloneHandler() : nullptr);
}

RecordListBase& RecordListBase::operator=(const RecordListBase& other) {
  if (this != &other) {
    RecordListBase copy(other);
    items_.swap(copy.items_);
  }
  return *this;
}

}  // namespace ks
