/*
 * Implements the VARIANT operations: clearing, copying and converting values between the supported
 * kinds. VariantChangeType reads through one by-reference level and hands a plain value to coerce,
 * which picks the conversion by target kind first and source kind second, and asks an object for
 * its value property before converting that. Text reaches a number through r8FromText, and I4 from
 * text goes on through i4FromR8, so text and doubles share one set of rounding and range rules.
 * Results are built aside and put into the destination after success, which keeps it intact on
 * failure and lets source and destination be the same VARIANT.
 */
#include "platform/com/Variant.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "platform/com/Dispatch.h"

namespace ks::com {
namespace {

// VT_VARIANT is left out because it is handled solely as the target of VT_BYREF;
// isSupportedVartype adds that combination.
bool isPlainKind(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// Rounds half to even as the platform's number coercions do ("2.5" -> 2).
HRESULT i4FromR8(double d, LONG* out) {
  // NaN compares false with both bounds below, so without this test it would reach the cast, which
  // has no defined result for it.
  if (std::isnan(d)) return DISP_E_OVERFLOW;
  const double r = std::nearbyint(d);  // the default rounding mode is to nearest, ties to even
  // The range is tested after rounding: 2147483647.4 still fits, while 2147483647.5 rounds to
  // 2147483648 and overflows.
  if (r < -2147483648.0 || r > 2147483647.0) return DISP_E_OVERFLOW;
  *out = static_cast<LONG>(r);
  return S_OK;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A number as text: an optional sign, digits (with "," between digit groups
// of the integer part, as the user's locale writes them), an optional
// fraction and an optional exponent, with blanks around. The letters of
// "inf" and "nan" are no number here.
HRESULT r8FromText(std::u16string_view text, double* out) {
  text = trim(text);
  // from_chars takes neither a leading plus nor group commas, so a filtered copy is built for it:
  // "+1,234.5e+2" becomes "1234.5e2", which is 123450.
  std::string ascii;
  ascii.reserve(text.size());
  bool digits = false;
  bool inFraction = false, inExponent = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= u'0' && c <= u'9') {
      digits = true;
      ascii.push_back(static_cast<char>(c));
    } else if ((c == u'+' || c == u'-') &&
               (i == 0 || ((text[i - 1] == u'e' || text[i - 1] == u'E') && inExponent))) {
      if (c == u'-') ascii.push_back('-');
    } else if (c == u',' && !inFraction && !inExponent && digits && i + 1 < text.size() && text[i + 1] >= u'0' &&
               text[i + 1] <= u'9') {
      // Group sizes are not checked, just that digits surround the comma: "1,2" reads as 12, but
      // "1,,2" and "1," are refused.
      continue;
    } else if (c == u'.' && !inFraction && !inExponent) {
      inFraction = true;
      ascii.push_back('.');
    } else if ((c == u'e' || c == u'E') && digits && !inExponent) {
      inExponent = true;
      ascii.push_back('e');
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  }
  if (!digits) return DISP_E_TYPEMISMATCH;
  double d = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), d);
  if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  // "1e" passes the loop, but from_chars stops before the bare e; the end test turns that into a
  // mismatch.
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return DISP_E_TYPEMISMATCH;
  *out = d;
  return S_OK;
}

// Fifteen significant digits, as the platform writes a double ("1.5",
// "1E+20", "1E-05"); the decimal point is always ".".
std::u16string textFromR8(double d) {
  // Fifteen digits with sign, point and exponent need at most 22 characters, as in
  // "-1.23456789012345e-308", so the result code needs no test.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  std::u16string out;
  for (char* p = buf; p != res.ptr; ++p) out.push_back(static_cast<char16_t>(*p == 'e' ? 'E' : *p));
  return out;
}

std::u16string textFromI4(LONG v) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::u16string(buf, res.ptr);
}

// The value of a plain (not by-reference) source as kind `vt`, into `out`
// (empty on entry). `depth` stops an object whose value is an object.
HRESULT coerce(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out, int depth) {
  if (!isPlainKind(src.vt) || !isPlainKind(vt)) return DISP_E_BADVARTYPE;
  // Any plain value can become EMPTY, an object or NULL included; out is empty already.
  if (vt == VT_EMPTY) return S_OK;
  // Taken before the object branch below, so an object asked for as VT_DISPATCH is copied without
  // calling its value property, and a null one is accepted.
  if (src.vt == vt) return VariantCopy(out, &src);
  if (vt == VT_NULL) {
    if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (src.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (src.vt == VT_DISPATCH) {
    // An object stands for its value property.
    if (!src.pdispVal || (flags & VARIANT_NOVALUEPROP) || depth > 0) return DISP_E_TYPEMISMATCH;
    // An owned Variant, so what Invoke returned is freed on each way out, including after the
    // recursive conversion.
    Variant value;
    DISPPARAMS none;
    const HRESULT hr = src.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                            &none, &value, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (value.vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
    return coerce(value, flags, vt, out, depth + 1);
  }
  switch (vt) {
    case VT_DISPATCH:
      if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      out->vt = VT_DISPATCH;
      out->pdispVal = nullptr;
      return S_OK;
    case VT_I4: {
      LONG v = 0;
      switch (src.vt) {
        case VT_EMPTY: break;
        case VT_R8:
          if (const HRESULT hr = i4FromR8(src.dblVal, &v); FAILED(hr)) return hr;
          break;
        // VARIANT_TRUE is -1, so true converts to -1, not 1.
        case VT_BOOL: v = src.boolVal; break;
        case VT_BSTR: {
          double d = 0;
          // Going by way of a double lets "1e2" give 100 and "2.5" give 2, and makes "3e9" an
          // overflow.
          if (HRESULT hr = r8FromText(bstrView(src.bstrVal), &d); FAILED(hr) || FAILED(hr = i4FromR8(d, &v)))
            return hr;
          break;
        }
        default: return DISP_E_TYPEMISMATCH;
      }
      out->vt = VT_I4;
      out->lVal = v;
      return S_OK;
    }
    case VT_R8: {
      double d = 0;
      switch (src.vt) {
        case VT_EMPTY: break;
        case VT_I4: d = src.lVal; break;
        case VT_BOOL: d = src.boolVal; break;
        case VT_BSTR:
          if (const HRESULT hr = r8FromText(bstrView(src.bstrVal), &d); FAILED(hr)) return hr;
          break;
        default: return DISP_E_TYPEMISMATCH;
      }
      out->vt = VT_R8;
      out->dblVal = d;
      return S_OK;
    }
    case VT_BOOL: {
      bool b = false;
      switch (src.vt) {
        case VT_EMPTY: break;
        case VT_I4: b = src.lVal != 0; break;
        case VT_R8: b = src.dblVal != 0; break;
        case VT_BSTR: {
          const std::u16string_view t = trim(bstrView(src.bstrVal));
          if (equalsNoCase(t, u"true")) {
            b = true;
          } else if (!equalsNoCase(t, u"false")) {
            // Text that is neither word must be a number: "0.0" is false, "-1" is true, "yes" is a
            // mismatch.
            double d = 0;
            if (const HRESULT hr = r8FromText(t, &d); FAILED(hr)) return hr;
            b = d != 0;
          }
          break;
        }
        default: return DISP_E_TYPEMISMATCH;
      }
      out->vt = VT_BOOL;
      out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    case VT_BSTR: {
      std::u16string text;
      switch (src.vt) {
        case VT_EMPTY: break;
        case VT_I4: text = textFromI4(src.lVal); break;
        case VT_R8: text = textFromR8(src.dblVal); break;
        case VT_BOOL:
          if (flags & VARIANT_ALPHABOOL)
            text = src.boolVal ? u"True" : u"False";
          else
            text = textFromI4(src.boolVal);
          break;
        default: return DISP_E_TYPEMISMATCH;
      }
      BSTR s = bstrFromUtf16(text);
      // The kind is set after the allocation is known to have worked, so a failure leaves out
      // empty with nothing to free.
      if (!s) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->bstrVal = s;
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace

const char* vartypeName(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_NULL: return "VT_NULL";
    case VT_I4: return "VT_I4";
    case VT_R8: return "VT_R8";
    case VT_BSTR: return "VT_BSTR";
    case VT_DISPATCH: return "VT_DISPATCH";
    case VT_BOOL: return "VT_BOOL";
    case VT_VARIANT: return "VT_VARIANT";
    case VT_BYREF | VT_VARIANT: return "VT_BYREF|VT_VARIANT";
    default: return "unknown";
  }
}

bool isSupportedVartype(VARTYPE vt) { return isPlainKind(vt) || vt == (VT_BYREF | VT_VARIANT); }

void VariantInit(VARIANT* v) {
  if (v) *v = VARIANT{};
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  if (!isSupportedVartype(v->vt)) return DISP_E_BADVARTYPE;
  // Emptied first: what the release destroys may reach this value again.
  const VARIANT old = std::exchange(*v, VARIANT{});
  if (old.vt == VT_BSTR) SysFreeString(old.bstrVal);
  if (old.vt == VT_DISPATCH && old.pdispVal) releaseInTurn(old.pdispVal);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_POINTER;
  if (!isSupportedVartype(src->vt)) return DISP_E_BADVARTYPE;
  // The copy gets its own string or reference before dest is cleared. A failed allocation thus
  // leaves dest alone, and a src that lives inside something dest keeps alive is no longer needed
  // once dest lets go.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  }
  if (src->vt == VT_DISPATCH && src->pdispVal) src->pdispVal->AddRef();
  if (dest == src) {
    // Copying onto itself keeps the value as it is.
    if (copy.vt == VT_BSTR) SysFreeString(copy.bstrVal);
    if (copy.vt == VT_DISPATCH && copy.pdispVal) copy.pdispVal->Release();
    return S_OK;
  }
  // Releases what dest held, so dest must be a valid VARIANT on entry, not raw memory.
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!src) return E_POINTER;
  if (src->vt == (VT_BYREF | VT_VARIANT)) {
    if (!src->pvarVal) return E_INVALIDARG;
    if (src->pvarVal->vt & VT_BYREF) return DISP_E_BADVARTYPE;
    return VariantCopy(dest, src->pvarVal);
  }
  return VariantCopy(dest, src);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_POINTER;
  const VARIANT* from = src;
  if (src->vt == (VT_BYREF | VT_VARIANT)) {
    if (!src->pvarVal) return E_INVALIDARG;
    from = src->pvarVal;
    if (from->vt & VT_BYREF) return DISP_E_BADVARTYPE;
  }
  VARIANT out{};
  const HRESULT hr = coerce(*from, flags, vt, &out, 0);
  if (FAILED(hr)) return hr;
  // from may point at dest or into what it owns, so it must not be read after this.
  VariantClear(dest);
  *dest = out;
  return S_OK;
}

Variant::Variant(IDispatch* d) {
  vt = VT_DISPATCH;
  pdispVal = d;
  if (d) d->AddRef();
}

}  // namespace ks::com
