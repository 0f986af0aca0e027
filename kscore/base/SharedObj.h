// Intrusively counted objects for the few things several owners share
// (execution contexts, system events), and a small counted pointer to them.
// A shared object with a lock may be used from any thread; without one, its
// users decide, and the count is atomic either way.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "kscore/base/KsMutex.h"

namespace ks {

// Created with count 0; the first holder calls addRef and the last release
// deletes it. Deleting it any other way is a fault that is logged.
class sharedobj {
 public:
  sharedobj() = default;
  sharedobj(const sharedobj&) = delete;
  sharedobj& operator=(const sharedobj&) = delete;
  virtual ~sharedobj();

  // Both raise "!destroyed" on an object whose count has already reached zero.
  void addRef();
  void release();
  static void releaseShared(sharedobj* p) {
    if (p) p->release();
  }
  // release for holders that must not throw (destructors); a failure is logged.
  static void releaseQuietly(sharedobj* p) noexcept;

  int count() const { return count_.load(); }
  bool destroyed() const { return destroyed_.load(); }

 protected:
  // Once set, count changes happen under it; derived objects may guard their
  // own state with it too.
  void setLock(std::unique_ptr<KsMutex> lock) { lock_ = std::move(lock); }
  KsMutex* lock() const { return lock_.get(); }

 private:
  std::atomic<int> count_{0};
  std::atomic<bool> destroyed_{false};
  std::unique_ptr<KsMutex> lock_;
};

// Holds one reference to a shared object: taken on construction and copy,
// given back on destruction.
template <typename T>
class SharedRef {
 public:
  SharedRef() = default;
  explicit SharedRef(T* p) : p_(p) {
    if (p_) p_->addRef();
  }
  SharedRef(const SharedRef& other) : SharedRef(other.p_) {}
  SharedRef(SharedRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <typename U>
  SharedRef(SharedRef<U>&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  SharedRef& operator=(SharedRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~SharedRef() { sharedobj::releaseQuietly(p_); }

  void reset() {
    T* p = std::exchange(p_, nullptr);
    sharedobj::releaseShared(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  template <typename U>
  friend class SharedRef;
  T* p_ = nullptr;
};

}  // namespace ks
