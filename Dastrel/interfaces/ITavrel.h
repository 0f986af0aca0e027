// The live-view control's COM identity: `ITavrel` (dual, DISPIDs 5 to 15),
// its source interface `_ITavrelEvents` (EventCallback, DISPID 1), the class
// `CTavrel` with its ProgIDs and AppID, and the one description table that
// gives the control its GetIDsOfNames and Invoke, the bounds of the texts and
// sizes its methods take, and any caller (a host that forwards to the control, a
// proxy, a test) its typed calls. Header-only and constant, so a library
// that only forwards needs nothing else of this module; any thread.
#pragma once

#include <array>
#include <cstdint>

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

// What the control makes of each parameter, for the bounds it holds a
// page's arguments to at its dispatch boundary, before anything is kept or
// let go: a name (of a control, a player, a query queue or a page function,
// which it keeps or looks up) may have PageNameChars characters, any other
// text (a host, an account, options, a channel, a cookie, a command, a
// language) PageTextChars; a number that sizes what the control makes (the
// width or height of a player's window, whose pixels it keeps) may be at
// most PageSidePixels. Other numbers (a port, a position, a time, a
// command's value) size nothing and are not bounded here.
enum class TavrelArg : std::uint8_t { Number, Name, Text, Side };

constexpr bool isTextArg(TavrelArg kind) { return kind == TavrelArg::Name || kind == TavrelArg::Text; }

struct TavrelParam {
  const char* name = nullptr;
  TavrelArg kind = TavrelArg::Number;

  static constexpr TavrelParam number(const char* n) { return {n, TavrelArg::Number}; }
  static constexpr TavrelParam pageName(const char* n) { return {n, TavrelArg::Name}; }
  static constexpr TavrelParam text(const char* n) { return {n, TavrelArg::Text}; }
  static constexpr TavrelParam side(const char* n) { return {n, TavrelArg::Side}; }
};

// One method: its dispatch entry and its parameters as it names them.
struct TavrelMethod {
  com::DispMethod dispatch;
  std::array<TavrelParam, com::kMaxDispatchArgs> params;
};

// The dispatch entries of `methods`, in order. Parameters described other
// than the signature has them (a count that differs, a text described as a
// number or the other way round) stop the build.
template <std::size_t N>
consteval std::array<com::DispMethod, N> tavrelDispatchEntries(const std::array<TavrelMethod, N>& methods) {
  std::array<com::DispMethod, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const TavrelMethod& m = methods[i];
    for (std::size_t p = 0; p < com::kMaxDispatchArgs; ++p) {
      const bool described = m.params[p].name != nullptr;
      if (described != (p < m.dispatch.paramCount)) throw "the parameters described are not the method's";
      if (described && isTextArg(m.params[p].kind) != (m.dispatch.params[p] == com::DispParam::Bstr))
        throw "a text parameter is described as a number, or a number as a text";
      if (described && m.params[p].kind == TavrelArg::Side && m.dispatch.params[p] != com::DispParam::I4)
        throw "a side is described on a parameter that is not a LONG";
    }
    out[i] = m.dispatch;
  }
  return out;
}

inline constexpr auto kTavrelMethodDescriptions = [] {
  using P = TavrelParam;
  return std::array<TavrelMethod, 11>{{
    {com::dispMethod<&ITavrel::SetLanguage>(5, u"SetLanguage"), {P::text("Lang")}},
    {com::dispMethod<&ITavrel::OpenSimpleConsole>(6, u"OpenSimpleConsole"),
     {P::text("RemoteHost"), P::number("Port"), P::text("UserName"), P::text("Password"), P::text("Channel"),
      P::text("Options")}},
    {com::dispMethod<&ITavrel::OpenControl>(7, u"OpenControl"),
     {P::pageName("Control"), P::text("RemoteHost"), P::number("Port"), P::text("UserName"), P::text("Password"),
      P::text("Options"), P::pageName("CallbackFunc"), P::text("EventOptions")}},
    {com::dispMethod<&ITavrel::OpenLivePlayer>(8, u"OpenLivePlayer"),
     {P::pageName("Control"), P::pageName("Player"), P::text("Channel"), P::number("x"), P::number("y"),
      P::side("width"), P::side("height"), P::text("Options")}},
    {com::dispMethod<&ITavrel::PtzControl>(9, u"PtzControl"),
     {P::pageName("Control"), P::text("Channel"), P::text("Command"), P::number("Value"), P::number("dx"),
      P::number("dy")}},
    {com::dispMethod<&ITavrel::DriverControl>(10, u"DriverControl"),
     {P::pageName("Control"), P::text("Channel"), P::text("Command"), P::text("Value")}},
    {com::dispMethod<&ITavrel::ChannelControl>(11, u"ChannelControl"),
     {P::pageName("Control"), P::text("Channel"), P::text("Command"), P::text("Value")}},
    {com::dispMethod<&ITavrel::ParseScalarTime>(12, u"ParseScalarTime", com::Retval{}),
     {P::number("year"), P::number("month"), P::number("day"), P::number("hour"), P::number("minute"),
      P::number("second")}},
    {com::dispMethod<&ITavrel::FormatScalarTime>(13, u"FormatScalarTime", com::Retval{}), {P::number("pv")}},
    {com::dispMethod<&ITavrel::OpenQueryQueue>(14, u"OpenQueryQueue"),
     {P::pageName("Control"), P::pageName("Query"), P::pageName("CallbackFunc"), P::text("Options")}},
    {com::dispMethod<&ITavrel::QueryEvent>(15, u"QueryEvent"),
     {P::pageName("Query"), P::text("Cookie"), P::text("Channel"), P::number("StartTime"), P::number("EndTime")}},
  }};
}();
inline constexpr auto kTavrelMethods = tavrelDispatchEntries(kTavrelMethodDescriptions);
inline constexpr com::DispatchTable kTavrelTable{kTavrelMethods};

}  // namespace ks
