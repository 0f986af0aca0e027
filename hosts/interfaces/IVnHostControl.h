// The host control's COM identity: `IVnHostControl` (dual; DISPIDs 5 to 15
// are the live-view control's methods, 26 to 34 the "Sulvane_" methods of
// the web-client control), the class `CVnHostControl` with its ProgIDs and
// AppID, the hosted live-view class it creates, and the one description
// table that gives the control its GetIDsOfNames and Invoke and callers
// their typed calls. Header-only and constant; any thread.
#pragma once

#include "Dastrel/interfaces/ITavrel.h"

namespace ks {

// AppID and type-library id are one value.
inline constexpr com::GUID kBrenmorAppId = com::guid("D1A7536E-4F09-4B82-A3C6-97E1F5028B4D");
inline constexpr com::CLSID kVnHostControlClsid = com::guid("7A3E51C2-94B0-4D6E-8F21-3C5D0E9A6B47");
inline constexpr const char* kVnHostControlProgId = "Brenmor.VnHostControl.1";
inline constexpr const char* kVnHostControlVersionIndependentProgId = "Brenmor.VnHostControl";
inline constexpr const char* kVnHostControlDescription = "CVnHostControl Object";

// The live-view class the host creates; registered as an alias of the
// live-view control so that the host reaches it.
inline constexpr com::CLSID kHostedLiveViewClsid = com::guid("8C05E7F1-3D92-4A6B-9E14-D2B7086F5A3C");
inline constexpr const char* kHostedLiveViewClassText = "{8c05e7f1-3d92-4a6b-9e14-d2b7086f5a3c}";

// The live-view control's eleven methods come first, as that control has
// them; the host is no live-view control, so asking it for `ITavrel` finds
// nothing (its parent for QueryInterface is IDispatch).
class IVnHostControl : public ITavrel {
 public:
  static constexpr com::IID kIid = com::guid("A6C40E92-7B35-4D18-9F57-E3820D1B6C59");
  using Parent = com::IDispatch;

  virtual HRESULT Sulvane_OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                                            BSTR Options) = 0;
  virtual HRESULT Sulvane_TakeJPEGSnapshot(BSTR FilePath, BSTR Options) = 0;
  virtual HRESULT Sulvane_SerialPtzControl(BSTR Command, LONG param1, LONG param2) = 0;
  virtual HRESULT Sulvane_OpenFullConsole(BSTR RemoteHost, LONG Port, BSTR Options) = 0;
  virtual HRESULT Sulvane_OpenFullConsole2(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR SsoKey,
                                           BSTR Options) = 0;
  virtual HRESULT Sulvane_PlaySeek(double Time, BSTR Options) = 0;
  virtual HRESULT Sulvane_ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                                          VARIANT* pv) = 0;
  virtual HRESULT Sulvane_PlayerControl(BSTR Player, BSTR Channel, double Time, BSTR Options) = 0;
  virtual HRESULT Sulvane_ChangeLayout(BSTR Name, BSTR Options) = 0;

 protected:
  ~IVnHostControl() = default;
};

inline constexpr com::DispMethod kVnHostControlMethods[] = {
    com::dispMethod<&IVnHostControl::SetLanguage>(5, u"SetLanguage"),
    com::dispMethod<&IVnHostControl::OpenSimpleConsole>(6, u"OpenSimpleConsole"),
    com::dispMethod<&IVnHostControl::OpenControl>(7, u"OpenControl"),
    com::dispMethod<&IVnHostControl::OpenLivePlayer>(8, u"OpenLivePlayer"),
    com::dispMethod<&IVnHostControl::PtzControl>(9, u"PtzControl"),
    com::dispMethod<&IVnHostControl::DriverControl>(10, u"DriverControl"),
    com::dispMethod<&IVnHostControl::ChannelControl>(11, u"ChannelControl"),
    com::dispMethod<&IVnHostControl::ParseScalarTime>(12, u"ParseScalarTime", com::Retval{}),
    com::dispMethod<&IVnHostControl::FormatScalarTime>(13, u"FormatScalarTime", com::Retval{}),
    com::dispMethod<&IVnHostControl::OpenQueryQueue>(14, u"OpenQueryQueue"),
    com::dispMethod<&IVnHostControl::QueryEvent>(15, u"QueryEvent"),
    com::dispMethod<&IVnHostControl::Sulvane_OpenSimpleConsole>(26, u"Sulvane_OpenSimpleConsole"),
    com::dispMethod<&IVnHostControl::Sulvane_TakeJPEGSnapshot>(27, u"Sulvane_TakeJPEGSnapshot"),
    com::dispMethod<&IVnHostControl::Sulvane_SerialPtzControl>(28, u"Sulvane_SerialPtzControl"),
    com::dispMethod<&IVnHostControl::Sulvane_OpenFullConsole>(29, u"Sulvane_OpenFullConsole"),
    com::dispMethod<&IVnHostControl::Sulvane_OpenFullConsole2>(30, u"Sulvane_OpenFullConsole2"),
    com::dispMethod<&IVnHostControl::Sulvane_PlaySeek>(31, u"Sulvane_PlaySeek"),
    com::dispMethod<&IVnHostControl::Sulvane_ParseScalarTime>(32, u"Sulvane_ParseScalarTime", com::Retval{}),
    com::dispMethod<&IVnHostControl::Sulvane_PlayerControl>(33, u"Sulvane_PlayerControl"),
    com::dispMethod<&IVnHostControl::Sulvane_ChangeLayout>(34, u"Sulvane_ChangeLayout"),
};
inline constexpr com::DispatchTable kVnHostControlTable{kVnHostControlMethods};

}  // namespace ks
