// The sink the host control connects to its hosted control's two event
// interfaces (`_ITavrelEvents` and `_IDastrelHostEvents`): each
// EventCallback is fired again by the host with the same argument. The host
// owns it and detaches it when it lets the hosted control go; a receiver
// the hosted control still holds after that answers without firing. Its
// code is the host library's, so it locks the library's module for its
// life: a hosted control in another process may hold it longer than the
// host lives. Used on the host's thread.
#pragma once

#include "platform/com/ClassFactory.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"

namespace ks {

class CVnHostControl;

class HostEventReceiver final : public com::PlainDispatch {
 public:
  HostEventReceiver(CVnHostControl& owner, com::ModuleLock& module) : hold_(module), owner_(&owner) {}

  com::HRESULT GetIDsOfNames(com::REFIID, com::LPOLESTR*, com::UINT, com::LCID, com::DISPID*) override {
    return com::DISP_E_UNKNOWNNAME;
  }
  com::HRESULT Invoke(com::DISPID id, com::REFIID, com::LCID, com::WORD, com::DISPPARAMS* params, com::VARIANT* result,
                 com::EXCEPINFO*, com::UINT*) override;

  // Advises both interfaces of `hosted`; an interface it does not offer is
  // left out.
  void hook(com::IUnknown* hosted);
  // Unadvises what hook connected and stops firing.
  void unhook();

 private:
  struct Hook {
    com::ComPtr<com::IConnectionPoint> point;
    com::DWORD cookie = 0;
  };
  void hookOne(com::IConnectionPointContainer* points, const com::IID& iid, Hook& hook);

  com::ModuleLock::Hold hold_;
  CVnHostControl* owner_;
  Hook liveView_, webClient_;
};

}  // namespace ks
