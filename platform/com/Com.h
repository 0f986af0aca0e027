// The object model of our own: reference-counted interfaces found by
// interface id (`IUnknown`, `ComPtr`, `ComObject`), per-thread
// initialisation counts, and activation: classes that components put in the
// in-process table, class objects a server publishes, and classes the
// registry names (a library loaded by path, or a local server reached over
// its socket, see Activation.h). The tables may be used from any thread; an
// object's thread rules are its own.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/WinBase.h"
#include "platform/com/Guid.h"
#include "platform/com/Result.h"

namespace ks::com {

using win::BOOL;
using win::DWORD;
using win::HRESULT;
using ULONG = std::uint32_t;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// Every interface derives from IUnknown and names its id as `kIid`; an
// interface that extends another than IUnknown names it as `Parent`, so
// that asking for the parent finds it too.
class IUnknown {
 public:
  static constexpr IID kIid = guid("00000000-0000-0000-C000-000000000046");
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

template <typename I>
constexpr const IID& iidOf() {
  return I::kIid;
}

namespace detail {
void releaseInTurn(void* object, void (*release)(void*));
}

// Gives back one reference to `object`. Releases that destroy nest: an
// object lets go of what it holds as it goes, and that of what it holds. A
// release nested a few levels deep waits its turn instead, and the
// thread's outermost release gives back what waits, one after another,
// before it returns; so an object graph however deep (a chain a peer built
// of objects in one another's properties) goes in a loop, never in a
// recursion as deep as the graph, while shallow ones go in the order they
// always did. Any thread; each thread has its own turn.
template <typename T>
void releaseInTurn(T* object) {
  detail::releaseInTurn(object, [](void* p) { static_cast<T*>(p)->Release(); });
}

// An owning reference to an interface: released when it goes (in turn,
// releaseInTurn).
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Adds a reference of its own.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) releaseInTurn(p);
  }
  // For out-parameters: releases what is held and gives the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller.
  T* detach() { return std::exchange(p_, nullptr); }

  template <typename U>
  HRESULT as(ComPtr<U>& out) const {
    if (!p_) return win::E_POINTER;
    return p_->QueryInterface(iidOf<U>(), out.putVoid());
  }

 private:
  T* p_ = nullptr;
};

namespace detail {
template <typename I>
bool implements(REFIID iid) {
  if (iid == I::kIid) return true;
  if constexpr (requires { typename I::Parent; }) return implements<typename I::Parent>(iid);
  return false;
}
}  // namespace detail

// The reference count and QueryInterface of a class that implements the
// listed interfaces; the first one also answers IUnknown. The object
// deletes itself when the last reference goes, so it is made with `new`
// and handed out as a reference (`ComObject::create`).
template <typename... Interfaces>
class ComObject : public Interfaces... {
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIid) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!(findInterface<Interfaces>(iid, out) || ...)) {
      if (!queryExtra(iid, out)) return E_NOINTERFACE;
    }
    AddRef();
    return win::S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  // Further interfaces a class answers without listing (its parts); the
  // slot is set without a reference, which the caller adds.
  virtual bool queryExtra(REFIID, void**) { return false; }

 private:
  template <typename I>
  bool findInterface(REFIID iid, void** out) {
    if (!detail::implements<I>(iid)) return false;
    *out = static_cast<I*>(this);
    return true;
  }

  std::atomic<ULONG> refs_{0};
};

// A new object of C as a reference to its interface I (the count is 1).
template <typename I, typename C, typename... Args>
ComPtr<I> makeObject(Args&&... args) {
  return ComPtr<I>(static_cast<I*>(new C(std::forward<Args>(args)...)));
}

// Initialisation of the object model on the calling thread; counted, so
// every successful CoInitialize needs one CoUninitialize. S_OK on the
// first call of a thread, S_FALSE on later ones.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// How often the calling thread is initialised now.
int coInitializeCount();

// Makes an instance of a class and gives it as the asked interface.
using ClassFactory = std::function<HRESULT(REFIID iid, void** out)>;

// Adds a class to the in-process table, replacing an earlier entry.
void registerClass(REFCLSID clsid, ClassFactory factory);
// True when the class was there.
bool revokeClass(REFCLSID clsid);
bool isClassRegistered(REFCLSID clsid);

// The factory of a class in the in-process table, if it is there.
std::optional<ClassFactory> findRegisteredClass(REFCLSID clsid);

// Makes an instance: a class of the in-process table first, then as
// CoGetClassObject finds it (Activation.h). REGDB_E_CLASSNOTREG for a class
// found nowhere, CLASS_E_NOAGGREGATION when an outer object is given.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

template <typename I>
HRESULT createInstance(REFCLSID clsid, ComPtr<I>& out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iidOf<I>(), out.putVoid());
}

}  // namespace ks::com
