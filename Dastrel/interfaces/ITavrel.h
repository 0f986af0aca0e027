// The live-view control's COM identity: `ITavrel` (dual, DISPIDs 5 to 15),
// its source interface `_ITavrelEvents` (EventCallback, DISPID 1), the class
// `CTavrel` with its ProgIDs and AppID, and the one description table that
// gives the control its GetIDsOfNames and Invoke and any caller (a host that
// forwards to the control, a proxy, a test) its typed calls. Header-only and
// constant, so a library that only forwards needs nothing else of this
// module; any thread.
#pragma once

#include "platform/com/DispatchTable.h"

namespace ks {

// AppID and type-library id are one value.
inline constexpr com::GUID kTavrelAppId = com::guid("2F8E0B64-C3A9-41D7-86E5-0B4D7A1C93E2");
inline constexpr com::CLSID kTavrelClsid = com::guid("F0A3D826-6E51-4C97-B2A8-1E9D4C7B3056");
inline constexpr com::IID kTavrelEventsIid = com::guid("0D7C4B39-F128-4E56-A9B1-64F3E8D20C7A");
inline constexpr const char* kTavrelProgId = "Tavrel.Tavrel.1";
inline constexpr const char* kTavrelVersionIndependentProgId = "Tavrel.Tavrel";
inline constexpr const char* kTavrelDescription = "CTavrel Object";
inline constexpr const char* kTavrelAppName = "Tavrel";

// `_ITavrelEvents`: EventCallback(VARIANT* obj), the argument passed by
// reference (VT_BYREF | VT_VARIANT); the firing control keeps it.
inline constexpr com::DISPID kEventCallbackDispid = 1;

class ITavrel : public com::IDispatch {
 public:
  static constexpr com::IID kIid = com::guid("93D1F6A8-0E47-4C25-A8B3-5F6E2D9C7014");
  using Parent = com::IDispatch;
  using BSTR = com::BSTR;
  using LONG = com::LONG;
  using VARIANT = com::VARIANT;
  using HRESULT = com::HRESULT;

  virtual HRESULT SetLanguage(BSTR Lang) = 0;
  virtual HRESULT OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                                    BSTR Options) = 0;
  virtual HRESULT OpenControl(BSTR Control, BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Options,
                              BSTR CallbackFunc, BSTR EventOptions) = 0;
  virtual HRESULT OpenLivePlayer(BSTR Control, BSTR Player, BSTR Channel, LONG x, LONG y, LONG width, LONG height,
                                 BSTR Options) = 0;
  virtual HRESULT PtzControl(BSTR Control, BSTR Channel, BSTR Command, LONG Value, LONG dx, LONG dy) = 0;
  virtual HRESULT DriverControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) = 0;
  virtual HRESULT ChannelControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) = 0;
  virtual HRESULT ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                                  VARIANT* pv) = 0;
  virtual HRESULT FormatScalarTime(double pv, VARIANT* pstr) = 0;
  virtual HRESULT OpenQueryQueue(BSTR Control, BSTR Query, BSTR CallbackFunc, BSTR Options) = 0;
  virtual HRESULT QueryEvent(BSTR Query, BSTR Cookie, BSTR Channel, double StartTime, double EndTime) = 0;

 protected:
  ~ITavrel() = default;
};

inline constexpr com::DispMethod kTavrelMethods[] = {
    com::dispMethod<&ITavrel::SetLanguage>(5, u"SetLanguage"),
    com::dispMethod<&ITavrel::OpenSimpleConsole>(6, u"OpenSimpleConsole"),
    com::dispMethod<&ITavrel::OpenControl>(7, u"OpenControl"),
    com::dispMethod<&ITavrel::OpenLivePlayer>(8, u"OpenLivePlayer"),
    com::dispMethod<&ITavrel::PtzControl>(9, u"PtzControl"),
    com::dispMethod<&ITavrel::DriverControl>(10, u"DriverControl"),
    com::dispMethod<&ITavrel::ChannelControl>(11, u"ChannelControl"),
    com::dispMethod<&ITavrel::ParseScalarTime>(12, u"ParseScalarTime", com::Retval{}),
    com::dispMethod<&ITavrel::FormatScalarTime>(13, u"FormatScalarTime", com::Retval{}),
    com::dispMethod<&ITavrel::OpenQueryQueue>(14, u"OpenQueryQueue"),
    com::dispMethod<&ITavrel::QueryEvent>(15, u"QueryEvent"),
};
inline constexpr com::DispatchTable kTavrelTable{kTavrelMethods};

}  // namespace ks
