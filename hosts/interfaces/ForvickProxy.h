// `IForvick` over a web-client control in another process: each typed
// method is one Invoke through the control's IDispatch. Registered with
// the remoting by whoever needs it (`newForvickProxy` is the factory);
// header-only. A wrapper lives on its proxy's thread.
#pragma once

#include "hosts/interfaces/IForvick.h"
#include "platform/com/InterfaceProxy.h"

namespace ks {

class ForvickProxy final : public com::DispatchWrapper<IForvick, kForvickTable> {
 public:
  using DispatchWrapper::DispatchWrapper;

  HRESULT OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                            BSTR Options) override {
    return call<&IForvick::OpenSimpleConsole>(RemoteHost, Port, UserName, Password, Channel, Options);
  }
  HRESULT TakeJPEGSnapshot(BSTR FilePath, BSTR Options) override {
    return call<&IForvick::TakeJPEGSnapshot>(FilePath, Options);
  }
  HRESULT SerialPtzControl(BSTR Command, LONG param1, LONG param2) override {
    return call<&IForvick::SerialPtzControl>(Command, param1, param2);
  }
  HRESULT OpenFullConsole(BSTR RemoteHost, LONG Port, BSTR Options) override {
    return call<&IForvick::OpenFullConsole>(RemoteHost, Port, Options);
  }
  HRESULT OpenFullConsole2(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR SsoKey,
                           BSTR Options) override {
    return call<&IForvick::OpenFullConsole2>(RemoteHost, Port, UserName, Password, SsoKey, Options);
  }
  HRESULT PlaySeek(double Time, BSTR Options) override { return call<&IForvick::PlaySeek>(Time, Options); }
  HRESULT ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                          VARIANT* pv) override {
    return call<&IForvick::ParseScalarTime>(year, month, day, hour, minute, second, pv);
  }
  HRESULT PlayerControl(BSTR Player, BSTR Channel, double Time, BSTR Options) override {
    return call<&IForvick::PlayerControl>(Player, Channel, Time, Options);
  }
  HRESULT ChangeLayout(BSTR Name, BSTR Options) override { return call<&IForvick::ChangeLayout>(Name, Options); }
};

inline com::IUnknown* newForvickProxy(com::IDispatch* remote) {
  auto* p = new ForvickProxy(remote);
  p->AddRef();
  return p;
}

}  // namespace ks
