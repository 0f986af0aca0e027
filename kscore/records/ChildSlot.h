// An owning pointer to one child record of a record; copying deep-copies it.
// Part of its record and used with it.
#pragma once

#include <memory>

#include "kscore/records/XtagHandler.h"

namespace ks {

class ChildSlot {
 public:
  ChildSlot() = default;
  ChildSlot(const ChildSlot& other);
  ChildSlot& operator=(const ChildSlot& other);
  ChildSlot(ChildSlot&& other) noexcept = default;
  ChildSlot& operator=(ChildSlot&& other) noexcept = default;
  ~ChildSlot() = default;

  XtagHandler* handler() const { return p_.get(); }
  void setHandler(std::unique_ptr<XtagHandler> h) { p_ = std::move(h); }
  std::unique_ptr<XtagHandler> releaseHandler() { return std::move(p_); }

 protected:
  std::unique_ptr<XtagHandler> p_;
};

template <typename T>
class ChildPtr : public ChildSlot {
 public:
  T* get() const { return static_cast<T*>(p_.get()); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(std::unique_ptr<T> t = nullptr) { setHandler(std::move(t)); }
  std::unique_ptr<T> release() { return std::unique_ptr<T>(static_cast<T*>(releaseHandler().release())); }
};

}  // namespace ks
