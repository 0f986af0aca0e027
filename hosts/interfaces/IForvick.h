// The web-client control the host control forwards its "Sulvane_" methods
// to: its class, `IForvick` (dual; its nine methods in slot order, DISPIDs
// 1 to 9), its source interface `_IDastrelHostEvents` (EventCallback,
// DISPID 1, one VARIANT* by reference) and the description table. The
// control itself is not part of this system; it is reached by class id.
// Header-only and constant; any thread.
#pragma once

#include "platform/com/DispatchTable.h"

namespace ks {

inline constexpr com::CLSID kWebClientClsid = com::guid("36B8F4D0-E275-4A19-8C3F-A50E7D962B18");
inline constexpr const char* kWebClientClassText = "{36B8F4D0-E275-4A19-8C3F-A50E7D962B18}";
inline constexpr com::IID kDastrelHostEventsIid = com::guid("58F0D3A7-2C61-4B9E-B7F4-0A8E6C21D935");

class IForvick : public com::IDispatch {
 public:
  static constexpr com::IID kIid = com::guid("E4B729D0-81C5-4F3A-9E6D-7C02B58A1F43");
  using Parent = com::IDispatch;
  using BSTR = com::BSTR;
  using LONG = com::LONG;
  using VARIANT = com::VARIANT;
  using HRESULT = com::HRESULT;

  virtual HRESULT OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                                    BSTR Options) = 0;
  virtual HRESULT TakeJPEGSnapshot(BSTR FilePath, BSTR Options) = 0;
  virtual HRESULT SerialPtzControl(BSTR Command, LONG param1, LONG param2) = 0;
  virtual HRESULT OpenFullConsole(BSTR RemoteHost, LONG Port, BSTR Options) = 0;
  virtual HRESULT OpenFullConsole2(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR SsoKey,
                                   BSTR Options) = 0;
  virtual HRESULT PlaySeek(double Time, BSTR Options) = 0;
  virtual HRESULT ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                                  VARIANT* pv) = 0;
  virtual HRESULT PlayerControl(BSTR Player, BSTR Channel, double Time, BSTR Options) = 0;
  virtual HRESULT ChangeLayout(BSTR Name, BSTR Options) = 0;

 protected:
  ~IForvick() = default;
};

inline constexpr com::DispMethod kForvickMethods[] = {
    com::dispMethod<&IForvick::OpenSimpleConsole>(1, u"OpenSimpleConsole"),
    com::dispMethod<&IForvick::TakeJPEGSnapshot>(2, u"TakeJPEGSnapshot"),
    com::dispMethod<&IForvick::SerialPtzControl>(3, u"SerialPtzControl"),
    com::dispMethod<&IForvick::OpenFullConsole>(4, u"OpenFullConsole"),
    com::dispMethod<&IForvick::OpenFullConsole2>(5, u"OpenFullConsole2"),
    com::dispMethod<&IForvick::PlaySeek>(6, u"PlaySeek"),
    com::dispMethod<&IForvick::ParseScalarTime>(7, u"ParseScalarTime", com::Retval{}),
    com::dispMethod<&IForvick::PlayerControl>(8, u"PlayerControl"),
    com::dispMethod<&IForvick::ChangeLayout>(9, u"ChangeLayout"),
};
inline constexpr com::DispatchTable kForvickTable{kForvickMethods};

}  // namespace ks
