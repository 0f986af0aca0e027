#include "kscore/records/RecordList.h"

namespace ks {

RecordListBase::RecordListBase(const RecordListBase& other) {
  items_.reserve(other.items_.size());
  try {
    for (XtagHandler* h : other.items_) items_.push_back(h ? h->cloneRaw() : nullptr);
  } catch (...) {
    clear();
    throw;
  }
}

RecordListBase& RecordListBase::operator=(const RecordListBase& other) {
  if (this != &other) {
    RecordListBase copy(other);
    clear();
    items_.swap(copy.items_);
  }
  return *this;
}

RecordListBase::~RecordListBase() { clear(); }

void RecordListBase::clear() {
  for (XtagHandler* h : items_) delete h;
  items_.clear();
}

}  // namespace ks
