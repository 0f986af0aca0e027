/*
 * Moves a failure's texts between a per-thread slot and EXCEPINFO: fillExcepInfo empties the slot
 * into the struct, and dispatchCallKeepingErrorInfo refills the slot from the struct a failed call
 * gave back.
 */
#include "platform/com/ErrorInfo.h"

#include <optional>

namespace ks::com {
namespace {
thread_local std::optional<ErrorInfo> tError;
}  // namespace

void SetErrorInfo(const ErrorInfo& info) { tError = info; }

void clearErrorInfo() { tError.reset(); }

HRESULT GetErrorInfo(ErrorInfo* info) {
  if (!tError) return S_FALSE;
  if (info) *info = std::move(*tError);
  // Moving from the value leaves the optional engaged, so only this reset makes the next read
  // answer S_FALSE; a null `info` still discards the information.
  tError.reset();
  return S_OK;
}

void fillExcepInfo(EXCEPINFO* e, HRESULT hr) {
  if (!e) return;
  clearExcepInfo(e);
  e->scode = hr;
  ErrorInfo info;
  if (GetErrorInfo(&info) == S_OK) {
    e->bstrSource = bstrFromUtf16(info.source);
    e->bstrDescription = bstrFromUtf16(info.description);
    e->bstrHelpFile = bstrFromUtf16(info.helpFile);
    e->dwHelpContext = info.helpContext;
  }
}

ErrorInfo errorInfoFrom(const EXCEPINFO& e) {
  ErrorInfo info;
  info.source = bstrView(e.bstrSource);
  info.description = bstrView(e.bstrDescription);
  info.helpFile = bstrView(e.bstrHelpFile);
  info.helpContext = e.dwHelpContext;
  return info;
}

HRESULT dispatchCallKeepingErrorInfo(IDispatch* object, DISPID id, WORD flags, std::span<VARIANT> args,
                                     VARIANT* result) {
  EXCEPINFO e;
  const HRESULT hr = dispatchCall(object, id, flags, args, result, &e);
  if (FAILED(hr)) SetErrorInfo(errorInfoFrom(e));
  // Runs after success too, and only once errorInfoFrom has copied the texts into its own strings.
  clearExcepInfo(&e);
  return hr;
}

}  // namespace ks::com
