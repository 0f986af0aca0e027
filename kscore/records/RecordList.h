// An owning list of child records in document order; null entries stay in
// place; copying deep-copies every entry. Part of its record and used with it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "kscore/records/XtagHandler.h"

namespace ks {

// Stores entries as plain XtagHandler pointers, so code that doesn't know the record type, such as
// addToList in SchemaBuilder.cpp, can fill a list.
class RecordListBase {
 public:
  RecordListBase() = default;
  RecordListBase(const RecordListBase& other);
  RecordListBase& operator=(const RecordListBase& other);
  // No move assignment is declared, so assigning from a temporary uses the copying operator= and
  // clones the entries.
  RecordListBase(RecordListBase&& other) noexcept = default;
  ~RecordListBase() = default;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // There is no bounds check: i must be below size().
  XtagHandler* handlerAt(std::size_t i) const { return items_[i].get(); }
  void appendHandler(std::unique_ptr<XtagHandler> h) { items_.push_back(std::move(h)); }
  void clear() { items_.clear(); }

 protected:
  std::vector<std::unique_ptr<XtagHandler>> items_;
};

// Typed access over the base; the casts are unchecked, so whatever appendHandler adds must really
// be a T.
template <typename T>
class RecordList : public RecordListBase {
 public:
  T* operator[](std::size_t i) const { return static_cast<T*>(items_[i].get()); }
  void append(std::unique_ptr<T> t) { appendHandler(std::move(t)); }

  // Points straight into the vector's array, so appending during a loop can invalidate it; a null
  // entry yields null.
  class iterator {
   public:
    explicit iterator(const std::unique_ptr<XtagHandler>* p) : p_(p) {}
    T* operator*() const { return static_cast<T*>(p_->get()); }
    iterator& operator++() {
      ++p_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }

   private:
    const std::unique_ptr<XtagHandler>* p_;
  };
  iterator begin() const { return iterator(items_.data()); }
  iterator end() const { return iterator(items_.data() + items_.size()); }
};

}  // namespace ks
