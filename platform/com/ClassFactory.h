// Class objects: IClassFactory makes instances of one class and keeps its
// server loaded with LockServer; `ModuleLock` counts a server's live objects
// and server locks (one per binary: a program, or each library loaded in
// process, keeps its own) and says when the count falls to zero.
// `ClassFactoryOf<T>` is the class object of a class T made with `new`.
// The count may be changed from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/com/CallingPeer.h"
#include "platform/com/Com.h"
#include "platform/com/Ledger.h"

namespace ks::com {

class IClassFactory : public IUnknown {
 public:
  static constexpr IID kIid = guid("00000001-0000-0000-C000-000000000046");
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

class ModuleLock {
 public:
  ModuleLock() = default;
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;

  // Called (on the thread of the last unlock) each time the count falls to
  // zero; set it before objects exist.
  void setOnZero(std::function<void()> onZero) {
    std::lock_guard lock(mutex_);
    onZero_ = std::move(onZero);
  }
  long lock() { return ++count_; }
  long unlock() {
    const long left = --count_;
    if (left == 0) {
      std::function<void()> f;
      {
        std::lock_guard lock(mutex_);
        f = onZero_;
      }
      if (f) f();
    }
    return left;
  }
  long count() const { return count_; }

  // Held by an object for its life.
  class Hold {
   public:
    explicit Hold(ModuleLock& m) : m_(m) { m_.lock(); }
    ~Hold() { m_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ModuleLock& m_;
  };

 private:
  std::atomic<long> count_{0};
  std::mutex mutex_;
  std::function<void()> onZero_;
};

// The class object of T: CreateInstance makes `new T(module)` (or `new T()`
// for a class that does not take its module) and asks it for the interface
// (no aggregation); LockServer locks `module`. A class whose objects cost the
// server what its clients' ledger counts (Ledger.h) says so with `kCost` and
// `kChargedAs` ("a Tavrel"): each is made only within the calling client's
// account (E_OUTOFMEMORY and a sentence otherwise), as `new T(module,
// charge)`.
template <typename T>
class ClassFactoryOf final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactoryOf(ModuleLock& module) : module_(module) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object;
    if constexpr (requires { T::kCost; }) {
      Charge charge;
      if (const HRESULT hr = callingAccount()->take(T::kCost, T::kChargedAs, &charge); FAILED(hr)) return hr;
      object = new T(module_, std::move(charge));
    } else if constexpr (requires(ModuleLock& m) { new T(m); }) {
      object = new T(module_);
    } else {
      object = new T();
    }
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      module_.lock();
    else
      module_.unlock();
    return S_OK;
  }

 private:
  ModuleLock& module_;
};

}  // namespace ks::com
