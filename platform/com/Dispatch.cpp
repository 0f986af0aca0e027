/*
 * Late-bound calls from the caller's side: a name is first resolved to an id through
 * GetIDsOfNames, then the id is invoked with the arguments turned round. The by-name helpers chain
 * the two steps and return the first failure, so a name that does not resolve invokes nothing.
 */
#include "platform/com/Dispatch.h"

#include <string>
#include <vector>

namespace ks::com {

void clearExcepInfo(EXCEPINFO* e) {
  if (!e) return;
  SysFreeString(e->bstrSource);
  SysFreeString(e->bstrDescription);
  SysFreeString(e->bstrHelpFile);
  *e = EXCEPINFO{};
}

HRESULT dispatchIdOfName(IDispatch* object, std::u16string_view name, DISPID* id) {
  if (!object || !id) return E_POINTER;
  // GetIDsOfNames takes writable, null-terminated text, which a view does not promise.
  std::u16string text(name);
  LPOLESTR names[] = {text.data()};
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

HRESULT dispatchCall(IDispatch* object, DISPID id, WORD flags, std::span<VARIANT> args, VARIANT* result,
                     EXCEPINFO* excepInfo) {
  if (!object) return E_POINTER;
  // For (a, b, c), rgvarg[0] is c. The caller's values must stay alive until Invoke returns.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params;
  params.rgvarg = reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  // A put's new value is its last argument, so after the reversal it sits in rgvarg[0], the slot
  // this one name labels.
  DISPID put = DISPID_PROPERTYPUT;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  UINT argErr = 0;
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excepInfo, &argErr);
  // The callee may have written through by-reference arguments only; the
  // copies share every owned value with `args`, so nothing is freed here.
  return hr;
}

HRESULT dispatchCallByName(IDispatch* object, std::u16string_view name, std::span<VARIANT> args, VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  if (const HRESULT hr = dispatchIdOfName(object, name, &id); FAILED(hr)) return hr;
  return dispatchCall(object, id, DISPATCH_METHOD, args, result);
}

HRESULT dispatchGetProperty(IDispatch* object, std::u16string_view name, VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  if (const HRESULT hr = dispatchIdOfName(object, name, &id); FAILED(hr)) return hr;
  return dispatchCall(object, id, DISPATCH_PROPERTYGET, {}, result);
}

}  // namespace ks::com
