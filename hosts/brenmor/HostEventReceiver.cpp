#include "hosts/brenmor/HostEventReceiver.h"

#include "Dastrel/interfaces/ITavrel.h"
#include "hosts/brenmor/CVnHostControl.h"
#include "hosts/common/HostLog.h"

namespace ks {

using namespace com;

HRESULT HostEventReceiver::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (id != kEventCallbackDispid) return DISP_E_MEMBERNOTFOUND;
  if (!params) return DISP_E_BADVARTYPE;
  if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  // The count is the firer's word; the array may still be missing.
  if (!params->rgvarg) return E_INVALIDARG;
  // A hosted control that still fires after the host let it go reaches no one.
  if (!owner_) return S_OK;
  VARIANT* obj = &params->rgvarg[0];
  if (obj->vt == (VT_BYREF | VT_VARIANT) && obj->pvarVal) obj = obj->pvarVal;
  // The host may let the hosted control (and this receiver) go from inside
  // a sink.
  ComPtr<IDispatch> keep(this);
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(owner_) << " EventCallback()");
  const HRESULT hr = owner_->Fire_EventCallback(obj);
  if (FAILED(hr))
    LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(owner_) << " Fire_EventCallback() failed: "
                                                                  << hresultName(hr));
  return hr;
}

void HostEventReceiver::hook(IUnknown* hosted) {
  ComPtr<IConnectionPointContainer> points;
  if (!hosted || FAILED(hosted->QueryInterface(IConnectionPointContainer::kIid, points.putVoid()))) return;
  hookOne(points.get(), kTavrelEventsIid, liveView_);
  hookOne(points.get(), kDastrelHostEventsIid, webClient_);
}

void HostEventReceiver::hookOne(IConnectionPointContainer* points, const IID& iid, Hook& hook) {
  ComPtr<IConnectionPoint> point;
  if (FAILED(points->FindConnectionPoint(iid, point.put()))) return;
  DWORD cookie = 0;
  if (FAILED(point->Advise(static_cast<IDispatch*>(this), &cookie))) return;
  hook.point = point;
  hook.cookie = cookie;
}

void HostEventReceiver::unhook() {
  owner_ = nullptr;
  for (Hook* h : {&liveView_, &webClient_}) {
    if (h->point) h->point->Unadvise(h->cookie);
    h->point.reset();
    h->cookie = 0;
  }
}

}  // namespace ks
