/*
 * Starts calls on a dispatch object and delivers each outcome through a callback. An object that
 * answers IDispatchLater is handed the call and the callback; with any other, the plain call
 * blocks here and the callback runs before the helper returns. A null object or a failed start is
 * also reported through the callback, so callers have one path to handle.
 */
#include "platform/com/DispatchLater.h"

#include <memory>
#include <utility>

namespace ks::com {
namespace {

ComPtr<IDispatchLater> laterOf(IDispatch* object) {
  ComPtr<IDispatchLater> later;
  if (object && FAILED(object->QueryInterface(IDispatchLater::kIid, later.putVoid()))) later.reset();
  return later;
}

std::u16string descriptionOf(const EXCEPINFO& e) {
  return e.bstrDescription ? std::u16string(bstrView(e.bstrDescription)) : std::u16string();
}

}  // namespace

HeldArguments::HeldArguments(std::vector<Variant> args, bool byRef) : values_(std::move(args)) {
  rgvarg_.resize(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) {
    // With three values, values_[0] goes to slot 2 and values_[2] to slot 0. The slots refer to
    // values_, which must not be resized while the call runs.
    VARIANT& slot = rgvarg_[values_.size() - 1 - i];
    if (byRef) {
      slot.vt = VT_BYREF | VT_VARIANT;
      slot.pvarVal = &values_[i];
    } else {
      // Shares what the value owns; the value keeps it.
      slot = values_[i];
    }
  }
  params_.rgvarg = rgvarg_.data();
  params_.cArgs = static_cast<UINT>(rgvarg_.size());
}

// Empties the slots and params before the values they refer to leave, so this comes after the
// call.
std::vector<Variant> HeldArguments::take() {
  rgvarg_.clear();
  params_ = DISPPARAMS{};
  return std::move(values_);
}

void idOfNameLater(IDispatch* object, std::u16string name, IdLaterDone done) {
  if (!object) return done(E_POINTER, DISPID_UNKNOWN);
  if (ComPtr<IDispatchLater> later = laterOf(object)) {
    // Kept for the failure: the call takes its own copy.
    if (const HRESULT hr = later->GetIDOfNameLater(name, done); FAILED(hr)) done(hr, DISPID_UNKNOWN);
    return;
  }
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = dispatchIdOfName(object, name, &id);
  done(hr, id);
}

void invokeLater(IDispatch* object, DISPID id, WORD flags, std::vector<Variant> args, bool byRef,
                 InvokeLaterDone done) {
  DispatchAnswer answer;
  if (!object) {
    answer.hr = E_POINTER;
    return done(answer);
  }
  if (ComPtr<IDispatchLater> later = laterOf(object)) {
    if (const HRESULT hr = later->InvokeLater(id, flags, std::move(args), byRef, done); FAILED(hr)) {
      answer.hr = hr;
      done(answer);
    }
    return;
  }
  HeldArguments held(std::move(args), byRef);
  EXCEPINFO excep;
  UINT argErr = 0;
  answer.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, held.params(), &answer.result, &excep, &argErr);
  // The text is copied before the clear below frees its BSTR.
  answer.description = descriptionOf(excep);
  clearExcepInfo(&excep);
  if (byRef) answer.args = held.take();
  done(answer);
}

void propertyLater(IDispatch* object, std::u16string name, InvokeLaterDone done) {
  // The callback carries this reference, keeping the object for the read that follows the id's
  // arrival.
  ComPtr<IDispatch> held(object);
  idOfNameLater(object, std::move(name), [held, done = std::move(done)](HRESULT hr, DISPID id) {
    if (FAILED(hr)) {
      DispatchAnswer answer;
      answer.hr = hr;
      return done(answer);
    }
    invokeLater(held.get(), id, DISPATCH_PROPERTYGET, {}, false, done);
  });
}

}  // namespace ks::com
