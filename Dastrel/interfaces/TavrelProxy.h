// `ITavrel` over a remote live-view control: each typed method is one
// Invoke through the control's IDispatch, so a client or host asking a
// proxy for `ITavrel` gets the typed interface as from a local control,
// a refusal's words left as the thread's error information.
// Registered with the remoting by whoever needs it (`newTavrelProxy` is
// the factory); header-only. A wrapper lives on its proxy's thread.
#pragma once

#include "Dastrel/interfaces/ITavrel.h"
#include "platform/com/InterfaceProxy.h"

namespace ks {

class TavrelProxy final : public com::DispatchWrapper<ITavrel, kTavrelTable> {
 public:
  using DispatchWrapper::DispatchWrapper;

  HRESULT SetLanguage(BSTR Lang) override { return call<&ITavrel::SetLanguage>(Lang); }
  HRESULT OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                            BSTR Options) override {
    return call<&ITavrel::OpenSimpleConsole>(RemoteHost, Port, UserName, Password, Channel, Options);
  }
  HRESULT OpenControl(BSTR Control, BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Options,
                      BSTR CallbackFunc, BSTR EventOptions) override {
    return call<&ITavrel::OpenControl>(Control, RemoteHost, Port, UserName, Password, Options, CallbackFunc,
                                       EventOptions);
  }
  HRESULT OpenLivePlayer(BSTR Control, BSTR Player, BSTR Channel, LONG x, LONG y, LONG width, LONG height,
                         BSTR Options) override {
    return call<&ITavrel::OpenLivePlayer>(Control, Player, Channel, x, y, width, height, Options);
  }
  HRESULT PtzControl(BSTR Control, BSTR Channel, BSTR Command, LONG Value, LONG dx, LONG dy) override {
    return call<&ITavrel::PtzControl>(Control, Channel, Command, Value, dx, dy);
  }
  HRESULT DriverControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) override {
    return call<&ITavrel::DriverControl>(Control, Channel, Command, Value);
  }
  HRESULT ChannelControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) override {
    return call<&ITavrel::ChannelControl>(Control, Channel, Command, Value);
  }
  HRESULT ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                          VARIANT* pv) override {
    return call<&ITavrel::ParseScalarTime>(year, month, day, hour, minute, second, pv);
  }
  HRESULT FormatScalarTime(double pv, VARIANT* pstr) override {
    return call<&ITavrel::FormatScalarTime>(pv, pstr);
  }
  HRESULT OpenQueryQueue(BSTR Control, BSTR Query, BSTR CallbackFunc, BSTR Options) override {
    return call<&ITavrel::OpenQueryQueue>(Control, Query, CallbackFunc, Options);
  }
  HRESULT QueryEvent(BSTR Query, BSTR Cookie, BSTR Channel, double StartTime, double EndTime) override {
    return call<&ITavrel::QueryEvent>(Query, Cookie, Channel, StartTime, EndTime);
  }
};

inline com::IUnknown* newTavrelProxy(com::IDispatch* remote) {
  auto* p = new TavrelProxy(remote);
  p->AddRef();
  return p;
}

}  // namespace ks
