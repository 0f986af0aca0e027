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
  ChildSlot(ChildSlot&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ChildSlot& operator=(ChildSlot&& other) noexcept;
  ~ChildSlot();

  XtagHandler* handler() const { return p_; }
  void setHandler(std::unique_ptr<XtagHandler> h);
  std::unique_ptr<XtagHandler> releaseHandler();

 protected:
  XtagHandler* p_ = nullptr;
};

template <typename T>
class ChildPtr : public ChildSlot {
 public:
  T* get() const { return static_cast<T*>(p_); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(std::unique_ptr<T> t = nullptr) { setHandler(std::move(t)); }
  std::unique_ptr<T> release() { return std::unique_ptr<T>(static_cast<T*>(releaseHandler().release())); }
};

}  // namespace ks
