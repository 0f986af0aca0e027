#include "platform/com/DispatchTable.h"

#include "platform/com/ErrorInfo.h"

namespace ks::com {

VARTYPE dispParamVartype(DispParam p) {
  switch (p) {
    case DispParam::Bstr: return VT_BSTR;
    case DispParam::I4: return VT_I4;
    case DispParam::R8: return VT_R8;
    case DispParam::Bool: return VT_BOOL;
    case DispParam::Dispatch: return VT_DISPATCH;
    case DispParam::Variant:
    case DispParam::VariantRef: return VT_EMPTY;
  }
  return VT_EMPTY;
}

const DispMethod* DispatchTable::find(DISPID id) const {
  for (const DispMethod& m : methods_)
    if (m.dispid == id) return &m;
  return nullptr;
}

const DispMethod* DispatchTable::findByName(std::u16string_view name) const {
  for (const DispMethod& m : methods_)
    if (equalsNoCase(m.name, name)) return &m;
  return nullptr;
}

const DispMethod* DispatchTable::findCall(CallFn plain, CallFn withRetval) const {
  for (const DispMethod& m : methods_)
    if (m.call == plain || (withRetval && m.call == withRetval)) return &m;
  return nullptr;
}

HRESULT DispatchTable::getIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
  if (!ids || (count > 0 && !names)) return E_POINTER;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  for (UINT i = 0; i < count; ++i) {
    const DispMethod* m = names[i] ? findByName(std::u16string_view(names[i])) : nullptr;
    if (!m) return DISP_E_UNKNOWNNAME;
    ids[i] = m->dispid;
  }
  return S_OK;
}

HRESULT DispatchTable::invoke(void* self, DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                              UINT* argErr, ArgumentCheck check) const {
  if (!params) return DISP_E_BADVARTYPE;
  if (params->cArgs > kMaxDispatchArgs) return DISP_E_BADPARAMCOUNT;
  if (result) VariantInit(result);
  if (params->cNamedArgs > 0 &&
      !(params->cNamedArgs == 1 && params->rgdispidNamedArgs && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
    return DISP_E_NONAMEDARGS;
  const DispMethod* m = find(id);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  if (params->cArgs != m->paramCount) return DISP_E_BADPARAMCOUNT;
  if (m->paramCount > 0 && !params->rgvarg) return E_POINTER;

  // Arguments arrive last parameter first; args[] holds them in parameter
  // order, each coerced to its parameter's kind where it is not already.
  // An object is never asked for its value here: from another process that
  // is a call out waiting on the caller, which a caller that never answers
  // could nest without end.
  std::array<Variant, kMaxDispatchArgs> coerced;
  std::array<VARIANT, kMaxDispatchArgs> args{};
  for (UINT p = 0; p < m->paramCount; ++p) {
    const UINT position = m->paramCount - 1 - p;
    VARIANT& given = params->rgvarg[position];
    const DispParam kind = m->params[p];
    const VARTYPE want = dispParamVartype(kind);
    if (kind == DispParam::Variant || kind == DispParam::VariantRef || given.vt == want) {
      args[p] = given;
      continue;
    }
    if (FAILED(VariantChangeType(&coerced[p], &given, VARIANT_NOVALUEPROP, want))) {
      if (argErr) *argErr = position;
      return DISP_E_TYPEMISMATCH;
    }
    args[p] = coerced[p];
  }
  Variant retval;
  // What an earlier failure on this thread left (a sink's, or a call that
  // failed without a caller asking) is no part of this call's answer.
  clearErrorInfo();
  const std::span<const VARIANT> inOrder(args.data(), m->paramCount);
  HRESULT hr = check.check ? check.check(check.context, *m, inOrder) : S_OK;
  if (SUCCEEDED(hr)) hr = m->call(self, args.data(), m->retval ? &retval : nullptr);
  if (m->retval && result) *result = retval.detach();
  if (FAILED(hr)) fillExcepInfo(excepInfo, hr);
  return hr;
}

}  // namespace ks::com
