#include "tools/tavrel-cli/JsonCall.h"

#include <iostream>
#include <limits>

#include "platform/com/ErrorInfo.h"
#include "platform/text/Utf.h"

namespace ks::cli {

using namespace com;

bool parseCall(const std::string& line, JsonCall* call, std::string* error) {
  const Json parsed = Json::parse(line, nullptr, false);
  if (parsed.is_discarded()) {
    *error = "not JSON";
    return false;
  }
  if (!parsed.is_array() || parsed.empty() || !parsed[0].is_string()) {
    *error = "not an array that begins with a method name";
    return false;
  }
  call->method = parsed[0].get<std::string>();
  call->args.clear();
  for (std::size_t i = 1; i < parsed.size(); ++i) {
    const Json& a = parsed[i];
    Variant v;
    if (a.is_string()) {
      v = Variant::fromUtf8(a.get<std::string>());
    } else if (a.is_number_integer()) {
      const auto n = a.is_number_unsigned() ? static_cast<long double>(a.get<std::uint64_t>())
                                            : static_cast<long double>(a.get<std::int64_t>());
      if (n >= std::numeric_limits<LONG>::min() && n <= std::numeric_limits<LONG>::max())
        v = Variant(static_cast<LONG>(n));
      else
        v = Variant(static_cast<double>(n));
    } else if (a.is_number()) {
      v = Variant(a.get<double>());
    } else if (a.is_boolean()) {
      v = Variant(a.get<bool>());
    } else if (!a.is_null()) {
      *error = "argument " + std::to_string(i) + " is neither a string, a number, true, false nor null";
      return false;
    }
    call->args.push_back(std::move(v));
  }
  return true;
}

Json jsonOf(const VARIANT& v) {
  if (v.vt == (VT_BYREF | VT_VARIANT)) return v.pvarVal ? jsonOf(*v.pvarVal) : Json();
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return nullptr;
    case VT_I4:
      return v.lVal;
    case VT_R8:
      return v.dblVal;
    case VT_BOOL:
      return v.boolVal != VARIANT_FALSE;
    case VT_BSTR:
      return utf8FromBstr(v.bstrVal);
    default: {
      Variant text;
      if (SUCCEEDED(VariantChangeType(&text, &v, VARIANT_NOVALUEPROP, VT_BSTR))) return utf8FromBstr(text.bstrVal);
      return std::string(vartypeName(v.vt));
    }
  }
}

Json invokeCall(IDispatch* object, JsonCall& call) {
  Json out;
  out["call"] = call.method;
  std::u16string name = win::utf8ToUtf16(call.method);
  LPOLESTR names[] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  // Only what this call leaves says why it failed.
  clearErrorInfo();
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  Variant result;
  std::u16string description;
  if (SUCCEEDED(hr)) {
    // Last parameter first, as Invoke takes them; shallow copies the call keeps.
    std::vector<VARIANT> reversed(call.args.rbegin(), call.args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep;
    UINT argErr = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep, &argErr);
    description = bstrView(excep.bstrDescription);
    clearExcepInfo(&excep);
  }
  // A failure on the way to the control (its server gone, say) is told by
  // this thread's error information instead.
  if (ErrorInfo info; GetErrorInfo(&info) == S_OK && description.empty()) description = info.description;
  out["hr"] = hresultHex(hr);
  if (FAILED(hr)) {
    out["name"] = hresultName(hr);
    if (!description.empty()) out["description"] = win::utf16ToUtf8(description);
  }
  out["result"] = jsonOf(result);
  return out;
}

void printLine(const Json& line) {
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

}  // namespace ks::cli
