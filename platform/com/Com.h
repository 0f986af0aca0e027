// A minimal component object model of our own: GUIDs, reference-counted
// interfaces found by interface id, per-thread initialisation counts, and
// in-process activation of classes by class id from a table that
// components fill at start-up. Later layers (dispatch interfaces,
// registration in the registry, out-of-process servers) build on these
// types. The class table may be used from any thread; an object's thread
// rules are its own.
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

#include "platform/base/HResult.h"
#include "platform/base/WinBase.h"

namespace ks::com {

using win::DWORD;
using win::HRESULT;
using ULONG = std::uint32_t;

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr auto operator<=>(const GUID& a, const GUID& b) {
    if (auto c = a.Data1 <=> b.Data1; c != 0) return c;
    if (auto c = a.Data2 <=> b.Data2; c != 0) return c;
    if (auto c = a.Data3 <=> b.Data3; c != 0) return c;
    for (int i = 0; i < 8; ++i)
      if (auto c = a.Data4[i] <=> b.Data4[i]; c != 0) return c;
    return std::strong_ordering::equal;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace detail {
constexpr int hexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
}  // namespace detail

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces; nothing
// for any other text.
constexpr std::optional<GUID> parseGuid(std::string_view s) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  std::uint8_t bytes[16] = {};
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    const int hi = detail::hexDigit(s[i]), lo = detail::hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    ++i;
  }
  GUID g;
  g.Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
  g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

// A GUID written in the source; a malformed literal does not compile.
consteval GUID guid(const char* text) {
  std::string_view s(text);
  const std::optional<GUID> g = parseGuid(s);
  if (!g) throw "malformed GUID literal";
  return *g;
}

// The id of a media subtype named by a four-character code
// ("XXXXXXXX-0000-0010-8000-00aa00389b71", the code's first byte lowest).
constexpr GUID fourccGuid(char a, char b, char c, char d) {
  GUID g = guid("00000000-0000-0010-8000-00aa00389b71");
  g.Data1 = static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
  return g;
}

// Lower-case hexadecimal without braces, as log lines write GUIDs.
std::string guidText(const GUID& g);

// HRESULT values of the object model.
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

// An HRESULT as lower-case hexadecimal without a prefix ("c00d6d72").
std::string hresultText(HRESULT hr);

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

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

// An owning reference to an interface: released when it goes.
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
    if (T* p = std::exchange(p_, nullptr)) p->Release();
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

// REGDB_E_CLASSNOTREG for a class that is not in the table,
// CLASS_E_NOAGGREGATION when an outer object is given.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

template <typename I>
HRESULT createInstance(REFCLSID clsid, ComPtr<I>& out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iidOf<I>(), out.putVoid());
}

}  // namespace ks::com
