// The description of a dispatch interface: one entry per method (DISPID,
// name, parameter kinds, whether a final VARIANT* is the [out, retval]), made
// from the interface's member pointers so the signature is the one source.
// The table gives the server side its GetIDsOfNames and Invoke (names
// without regard to case; arguments checked, counted and coerced in one
// place, an object never for its value, then held to the server's own
// bounds before the method runs) and
// the calling side a typed call through any IDispatch (a proxy method or a
// forwarding stub is one line). Tables are constant; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"

namespace ks::com {

// The most arguments a described method takes.
constexpr UINT kMaxDispatchArgs = 8;

enum class DispParam : std::uint8_t {
  Bstr,        // BSTR, coerced to VT_BSTR
  I4,          // LONG, coerced to VT_I4
  R8,          // double, coerced to VT_R8
  Bool,        // VARIANT_BOOL, coerced to VT_BOOL
  Dispatch,    // IDispatch*, coerced to VT_DISPATCH
  Variant,     // VARIANT, as given
  VariantRef,  // VARIANT*, the caller's VARIANT (by reference when passed VT_BYREF | VT_VARIANT)
};
// The kind an argument is coerced to; VT_EMPTY for the two VARIANT forms,
// which take any argument.
VARTYPE dispParamVartype(DispParam p);

struct DispMethod {
  DISPID dispid;
  std::u16string_view name;
  std::uint8_t paramCount;  // in-parameters; a retval is not counted
  std::array<DispParam, kMaxDispatchArgs> params;
  bool retval;
  // Calls the method on `self` (the interface) with `args` in parameter
  // order, already coerced.
  HRESULT (*call)(void* self, VARIANT* args, VARIANT* retval);
};

// Marks a method whose last parameter is an [out, retval] VARIANT*.
struct Retval {};

namespace detail {
template <typename T>
struct ParamOf;
template <>
struct ParamOf<BSTR> {
  static constexpr DispParam kind = DispParam::Bstr;
  static BSTR get(VARIANT& v) { return v.bstrVal; }
  static void put(VARIANT& v, BSTR x) { v.vt = VT_BSTR, v.bstrVal = x; }
};
template <>
struct ParamOf<LONG> {
  static constexpr DispParam kind = DispParam::I4;
  static LONG get(VARIANT& v) { return v.lVal; }
  static void put(VARIANT& v, LONG x) { v.vt = VT_I4, v.lVal = x; }
};
template <>
struct ParamOf<double> {
  static constexpr DispParam kind = DispParam::R8;
  static double get(VARIANT& v) { return v.dblVal; }
  static void put(VARIANT& v, double x) { v.vt = VT_R8, v.dblVal = x; }
};
template <>
struct ParamOf<VARIANT_BOOL> {
  static constexpr DispParam kind = DispParam::Bool;
  static VARIANT_BOOL get(VARIANT& v) { return v.boolVal; }
  static void put(VARIANT& v, VARIANT_BOOL x) { v.vt = VT_BOOL, v.boolVal = x; }
};
template <>
struct ParamOf<IDispatch*> {
  static constexpr DispParam kind = DispParam::Dispatch;
  static IDispatch* get(VARIANT& v) { return v.pdispVal; }
  static void put(VARIANT& v, IDispatch* x) { v.vt = VT_DISPATCH, v.pdispVal = x; }
};
template <>
struct ParamOf<VARIANT> {
  static constexpr DispParam kind = DispParam::Variant;
  static VARIANT get(VARIANT& v) { return v; }
  static void put(VARIANT& v, const VARIANT& x) { v = x; }
};
template <>
struct ParamOf<VARIANT*> {
  static constexpr DispParam kind = DispParam::VariantRef;
  static VARIANT* get(VARIANT& v) { return v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v; }
  static void put(VARIANT& v, VARIANT* x) { v.vt = VT_BYREF | VT_VARIANT, v.pvarVal = x; }
};

template <typename M>
struct MethodTraits;
template <typename C, typename... P>
struct MethodTraits<HRESULT (C::*)(P...)> {
  using Class = C;
  using Params = std::tuple<P...>;
  static constexpr std::size_t count = sizeof...(P);
};

template <auto M, std::size_t... I>
HRESULT callPlain(void* self, VARIANT* args, std::index_sequence<I...>) {
  using T = MethodTraits<decltype(M)>;
  auto* object = static_cast<typename T::Class*>(self);
  return (object->*M)(ParamOf<std::tuple_element_t<I, typename T::Params>>::get(args[I])...);
}

template <auto M, std::size_t... I>
HRESULT callRetval(void* self, VARIANT* args, VARIANT* retval, std::index_sequence<I...>) {
  using T = MethodTraits<decltype(M)>;
  auto* object = static_cast<typename T::Class*>(self);
  return (object->*M)(ParamOf<std::tuple_element_t<I, typename T::Params>>::get(args[I])..., retval);
}

template <auto M, bool R>
HRESULT callThunk(void* self, VARIANT* args, VARIANT* retval) {
  using T = MethodTraits<decltype(M)>;
  if constexpr (R)
    return callRetval<M>(self, args, retval, std::make_index_sequence<T::count - 1>{});
  else
    return callPlain<M>(self, args, std::make_index_sequence<T::count>{});
}

template <auto M, std::size_t... I>
consteval void describeParams(DispMethod& m, std::index_sequence<I...>) {
  using T = MethodTraits<decltype(M)>;
  ((m.params[I] = ParamOf<std::tuple_element_t<I, typename T::Params>>::kind), ...);
}

template <auto M, bool R>
consteval DispMethod describe(DISPID id, std::u16string_view name) {
  using T = MethodTraits<decltype(M)>;
  constexpr std::size_t n = R ? T::count - 1 : T::count;
  static_assert(n <= kMaxDispatchArgs, "too many parameters for a dispatch method");
  if constexpr (R)
    static_assert(std::is_same_v<std::tuple_element_t<T::count - 1, typename T::Params>, VARIANT*>,
                  "a retval is a final VARIANT*");
  DispMethod m{id, name, static_cast<std::uint8_t>(n), {}, R, &callThunk<M, R>};
  describeParams<M>(m, std::make_index_sequence<n>{});
  return m;
}
}  // namespace detail

// An entry for the method `M` (a member pointer of the interface).
template <auto M>
consteval DispMethod dispMethod(DISPID id, std::u16string_view name) {
  return detail::describe<M, false>(id, name);
}
template <auto M>
consteval DispMethod dispMethod(DISPID id, std::u16string_view name, Retval) {
  return detail::describe<M, true>(id, name);
}

// What a server holds a call's arguments to before its method runs: the
// method's entry and its arguments, coerced and in parameter order. A
// failure is the call's answer, with the thread's error information.
struct ArgumentCheck {
  HRESULT (*check)(void* context, const DispMethod& method, std::span<const VARIANT> args) = nullptr;
  void* context = nullptr;
};

class DispatchTable {
 public:
  constexpr explicit DispatchTable(std::span<const DispMethod> methods) : methods_(methods) {}

  std::span<const DispMethod> methods() const { return methods_; }
  const DispMethod* find(DISPID id) const;
  // Compared without regard to ASCII case.
  const DispMethod* findByName(std::u16string_view name) const;

  // Every name must be a method; the first that is not gives
  // DISP_E_UNKNOWNNAME at once (its id and the rest DISPID_UNKNOWN).
  HRESULT getIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
  // The checks, in order: no DISPPARAMS (DISP_E_BADVARTYPE); more than
  // kMaxDispatchArgs arguments (DISP_E_BADPARAMCOUNT); `result` set to
  // VT_EMPTY; named arguments other than a single DISPID_PROPERTYPUT
  // (DISP_E_NONAMEDARGS); an unknown id (DISP_E_MEMBERNOTFOUND); a count
  // other than the method's (DISP_E_BADPARAMCOUNT); an argument that cannot
  // take its parameter's kind (DISP_E_TYPEMISMATCH, `argErr` = its position
  // in rgvarg, 0 for the last parameter); `check`, when given. Then the
  // method runs; its retval goes to `result` when given; a failure fills
  // `excepInfo` from the thread's error information.
  HRESULT invoke(void* self, DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr,
                 ArgumentCheck check = {}) const;

  // The calling side: calls the method `M` of this table through `object`
  // with typed arguments (a retval method takes its VARIANT* last). A
  // failure leaves what the object said of it as the thread's error
  // information, as a call through the interface itself does, whether
  // `object` is a remote object's proxy or a local object.
  template <auto M, typename... A>
  HRESULT call(IDispatch* object, A... args) const {
    using T = detail::MethodTraits<decltype(M)>;
    CallFn withRetval = nullptr;
    if constexpr (T::count > 0)
      if constexpr (std::is_same_v<std::tuple_element_t<T::count - 1, typename T::Params>, VARIANT*>)
        withRetval = &detail::callThunk<M, true>;
    const DispMethod* m = findCall(&detail::callThunk<M, false>, withRetval);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    std::array<VARIANT, sizeof...(A) + 1> packed{};
    VARIANT* retval = nullptr;
    std::size_t n = 0;
    (pack(packed, n, retval, m->retval && n == m->paramCount, args), ...);
    return dispatchCallKeepingErrorInfo(object, m->dispid, DISPATCH_METHOD, std::span<VARIANT>(packed.data(), n),
                                        retval);
  }

 private:
  // One argument of a typed call: the retval slot, or the next VARIANT.
  template <std::size_t N, typename V>
  static void pack(std::array<VARIANT, N>& packed, std::size_t& n, VARIANT*& retval, bool isRetval, V value) {
    if constexpr (std::is_same_v<V, VARIANT*>) {
      if (isRetval) {
        retval = value;
        return;
      }
    }
    detail::ParamOf<V>::put(packed[n++], value);
  }

  using CallFn = HRESULT (*)(void*, VARIANT*, VARIANT*);
  const DispMethod* findCall(CallFn plain, CallFn withRetval) const;

  std::span<const DispMethod> methods_;
};

// IDispatch of an interface `I` described by `kTable`: mix it in as the
// interface an object implements (`ComObject<DispatchImpl<I, kTable>>`).
template <typename I, const DispatchTable& kTable>
class DispatchImpl : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return kTable.getIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override {
    const ArgumentCheck check{[](void* self, const DispMethod& method, std::span<const VARIANT> args) {
                                return static_cast<DispatchImpl*>(self)->checkArguments(method, args);
                              },
                              this};
    return kTable.invoke(static_cast<I*>(this), id, params, result, excepInfo, argErr, check);
  }

 protected:
  // The bounds a server holds every call's arguments to, in one place
  // before any method runs (see ArgumentCheck); by default none.
  virtual HRESULT checkArguments(const DispMethod&, std::span<const VARIANT>) { return S_OK; }
};

}  // namespace ks::com
