// The calling thread's error information: what a failing method says about
// its failure beyond the HRESULT (source, description, help file and
// context). A method sets it before returning a failure; Invoke copies it
// into the caller's EXCEPINFO; reading it clears it. Per thread.
#pragma once

#include <span>
#include <string>

#include "platform/com/Dispatch.h"

namespace ks::com {

struct ErrorInfo {
  std::u16string source;
  std::u16string description;
  std::u16string helpFile;
  DWORD helpContext = 0;
};

// Replaces the thread's error information.
void SetErrorInfo(const ErrorInfo& info);
void clearErrorInfo();
// S_OK and the information, which is cleared; S_FALSE when there is none.
HRESULT GetErrorInfo(ErrorInfo* info);

// Fills EXCEPINFO for a failed call: wCode 0, `hr` as scode, and the texts
// from the thread's error information when there is any (which is taken).
void fillExcepInfo(EXCEPINFO* e, HRESULT hr);
// The error information an EXCEPINFO carries.
ErrorInfo errorInfoFrom(const EXCEPINFO& e);

// dispatchCall for a caller that stands in for the object's own interface
// (a typed call, an event fired to a sink): a failure leaves what the callee
// said of it, its EXCEPINFO, as the thread's error information, as a call
// through the interface itself would, so that whoever forwards the call
// forwards the reason with it.
HRESULT dispatchCallKeepingErrorInfo(IDispatch* object, DISPID id, WORD flags, std::span<VARIANT> args,
                                     VARIANT* result);

}  // namespace ks::com
