// One counted reference to an object with AddRef and Release (a Direct3D
// interface or an Nm_SharedObject): taken on copy, given back on reset and
// destruction. Used on the thread that uses the object.
#pragma once

#include <utility>

namespace ks {

template <typename T>
class Nm_ComRef {
 public:
  Nm_ComRef() = default;
  // Takes over a reference the caller holds (a creation's result).
  static Nm_ComRef adopt(T* p) {
    Nm_ComRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Nm_ComRef share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  Nm_ComRef(const Nm_ComRef& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Nm_ComRef(Nm_ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Nm_ComRef& operator=(Nm_ComRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Nm_ComRef() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For creation calls that fill a pointer: the previous reference goes first.
  T** out() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace ks
