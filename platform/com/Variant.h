// VARIANT: a tagged value with the kinds the control, its page and its
// events use (EMPTY, NULL, I4, R8, BSTR, BOOL, DISPATCH and a reference to
// another VARIANT), and the coercions between them with the results and
// errors of the platform this stands in for. `Variant` owns one. Any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

#include "platform/com/Bstr.h"
#include "platform/com/Result.h"

namespace ks::com {

class IDispatch;

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using LONG = std::int32_t;
using USHORT = std::uint16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_BYREF = 0x4000;

// VariantChangeType flags: do not ask an object for its value property;
// write booleans as "True"/"False" instead of "-1"/"0".
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
constexpr USHORT VARIANT_ALPHABOOL = 0x2;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  std::uint16_t wReserved1 = 0, wReserved2 = 0, wReserved3 = 0;
  union {
    LONG lVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IDispatch* pdispVal;
    VARIANT* pvarVal;
    std::int64_t llVal = 0;
  };
};

// The kinds this layer handles, by name for messages ("VT_BSTR").
const char* vartypeName(VARTYPE vt);
bool isSupportedVartype(VARTYPE vt);

void VariantInit(VARIANT* v);
// Frees what the value owns (a BSTR, a reference, released in turn as
// Com.h says) and leaves VT_EMPTY; a by-reference value owns nothing.
// DISP_E_BADVARTYPE for an unknown kind.
HRESULT VariantClear(VARIANT* v);
// `dest` is cleared first; BSTRs are copied, references added.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, with a by-reference source replaced by what it refers to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Changes `src` to kind `vt` into `dest` (which may be `src`). A
// by-reference source is read through. Errors: DISP_E_TYPEMISMATCH when
// the value has no form of that kind, DISP_E_OVERFLOW when it does not fit,
// DISP_E_BADVARTYPE for a kind this layer does not know; `dest` is left
// unchanged on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// An owned VARIANT, cleared when it goes.
class Variant : public VARIANT {
 public:
  Variant() = default;
  explicit Variant(LONG v) {
    vt = VT_I4;
    lVal = v;
  }
  explicit Variant(double v) {
    vt = VT_R8;
    dblVal = v;
  }
  // Only a real bool: a text literal must not become one.
  template <typename B>
    requires std::same_as<B, bool>
  explicit Variant(B v) {
    vt = VT_BOOL;
    boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  }
  explicit Variant(std::u16string_view text) {
    vt = VT_BSTR;
    bstrVal = bstrFromUtf16(text);
  }
  explicit Variant(const char16_t* text) : Variant(std::u16string_view(text)) {}
  // Adds a reference of its own.
  explicit Variant(IDispatch* d);
  static Variant fromUtf8(std::string_view text) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = bstrFromUtf8(text);
    return v;
  }
  // A VT_BYREF | VT_VARIANT that refers to `target` (which it does not own).
  static Variant byRef(VARIANT* target) {
    Variant v;
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = target;
    return v;
  }
  Variant(const Variant& o) : VARIANT() { VariantCopy(this, &o); }
  Variant(Variant&& o) noexcept : VARIANT(o) { o.vt = VT_EMPTY; }
  Variant& operator=(const Variant& o) {
    if (this != &o) VariantCopy(this, &o);
    return *this;
  }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) {
      VariantClear(this);
      static_cast<VARIANT&>(*this) = o;
      o.vt = VT_EMPTY;
    }
    return *this;
  }
  ~Variant() { VariantClear(this); }

  void clear() { VariantClear(this); }
  // Hands the value to a VARIANT the caller owns (which must be empty).
  VARIANT detach() {
    VARIANT v = *this;
    vt = VT_EMPTY;
    return v;
  }
};

}  // namespace ks::com
