// Calls of a dispatch object that do not wait for their answer. A server
// that calls its clients (a page function, an event sink) must not wait on
// one of them: while it waited, nested in the wait, it would serve its other
// work, and that work's own calls would nest in turn, each held until every
// call it is nested in returns. A call started here returns at once and its
// answer is taken up when it comes.
//
// `IDispatchLater` is answered by the proxies of objects across a connection;
// for any other object the helpers below make the call at once. Used on the
// thread that may call the object. `done` runs on that thread exactly once:
// from its loop when the answer comes or the call fails (the peer went, or
// left the call unanswered past its time limit), or before the helper
// returns when the object is in this process or the call could not start.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"

namespace ks::com {

// What a call gave back.
struct DispatchAnswer {
  HRESULT hr = S_OK;
  Variant result;
  // The arguments, by reference, as the callee left them.
  std::vector<Variant> args;
  // The callee's exception text, when it failed with one.
  std::u16string description;
};

using IdLaterDone = std::function<void(HRESULT hr, DISPID id)>;
using InvokeLaterDone = std::function<void(DispatchAnswer& answer)>;

class IDispatchLater : public IUnknown {
 public:
  static constexpr IID kIid = guid("a4c7e1d2-5b38-4f6a-9e02-7d1b3c8f4a65");
  // Starts the call; a failure when it could not start, and `done` is then
  // never called.
  virtual HRESULT GetIDOfNameLater(std::u16string name, IdLaterDone done) = 0;
  // `args` are given first parameter first; `byRef` passes each as
  // VT_BYREF | VT_VARIANT to the value held for the call.
  virtual HRESULT InvokeLater(DISPID id, WORD flags, std::vector<Variant> args, bool byRef, InvokeLaterDone done) = 0;

 protected:
  ~IDispatchLater() = default;
};

void idOfNameLater(IDispatch* object, std::u16string name, IdLaterDone done);
void invokeLater(IDispatch* object, DISPID id, WORD flags, std::vector<Variant> args, bool byRef,
                 InvokeLaterDone done);
// A property read by name: the name's id, then the read.
void propertyLater(IDispatch* object, std::u16string name, InvokeLaterDone done);

// The arguments of one call held for as long as the call runs, in the
// reversed order of DISPPARAMS.
class HeldArguments {
 public:
  HeldArguments(std::vector<Variant> args, bool byRef);
  HeldArguments(const HeldArguments&) = delete;
  HeldArguments& operator=(const HeldArguments&) = delete;
  DISPPARAMS* params() { return &params_; }
  // The values, first parameter first, as the callee left them.
  std::vector<Variant> take();

 private:
  std::vector<Variant> values_;
  std::vector<VARIANT> rgvarg_;
  DISPPARAMS params_{};
};

}  // namespace ks::com
