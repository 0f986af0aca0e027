// Owning vectors and deques of pointers: they delete their elements, keep null
// entries in place, and the cloneable form deep-copies them. No lock; the
// holder serialises every use.
#pragma once

#include <deque>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "kscore/base/AssertionException.h"

namespace ks {

template <typename T, typename C = std::vector<T*>>
class OwnerContainerT {
 public:
  using Container = C;

  OwnerContainerT() = default;
  OwnerContainerT(const OwnerContainerT&) = delete;
  OwnerContainerT& operator=(const OwnerContainerT&) = delete;
  OwnerContainerT(OwnerContainerT&& other) noexcept : items_(std::move(other.items_)) {
    other.items_.clear();
  }
  OwnerContainerT& operator=(OwnerContainerT&& other) noexcept {
    if (this != &other) {
      deleteAll();
      items_.swap(other.items_);
    }
    return *this;
  }
  virtual ~OwnerContainerT() { deleteAll(); }

  // A null element is kept as a null entry.
  void append(std::unique_ptr<T> item) {
    items_.push_back(item.get());
    item.release();
  }

  std::unique_ptr<T> popBack() {
    if (items_.empty()) return nullptr;
    T* p = items_.back();
    items_.pop_back();
    return std::unique_ptr<T>(p);
  }

  std::unique_ptr<T> takeFront()
    requires requires(C& c) { c.pop_front(); }
  {
    if (items_.empty()) return nullptr;
    T* p = items_.front();
    items_.pop_front();
    return std::unique_ptr<T>(p);
  }

  // Front to back. The container is emptied before the first element dies, so
  // an element's destructor never sees a dangling entry.
  void deleteAll() {
    C doomed;
    doomed.swap(items_);
    for (T* p : doomed) delete p;
  }

  // The entries themselves, for size, iteration and indexing. Entries stay
  // owned by the container; replacing one must delete what it held.
  C& items() { return items_; }
  const C& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T* operator[](std::size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  C items_;
};

namespace detail {
// Element clones may return a pointer to a base of T (records clone as their
// common base); such a copy must still be a T.
template <typename T>
T* cloneElement(const T& item) {
  auto copy = item.clone();
  using U = typename decltype(copy)::element_type;
  if constexpr (std::is_convertible_v<U*, T*>) {
    return copy.release();
  } else {
    T* typed = dynamic_cast<T*>(copy.get());
    KS_CHECK(!copy || typed, "clone() returned another type");
    copy.release();
    return typed;
  }
}
}  // namespace detail

template <typename T, typename C = std::vector<T*>>
class OwnerCloneableContainerT : public OwnerContainerT<T, C> {
 public:
  using OwnerContainerT<T, C>::OwnerContainerT;

  // Each element copied by its own clone(); null entries stay null.
  std::unique_ptr<OwnerCloneableContainerT> clone() const {
    auto copy = std::make_unique<OwnerCloneableContainerT>();
    for (T* p : this->items()) copy->append(std::unique_ptr<T>(p ? detail::cloneElement(*p) : nullptr));
    return copy;
  }
};

}  // namespace ks
