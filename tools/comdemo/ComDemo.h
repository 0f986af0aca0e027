// The demo pair's interface: a local server's object with a method for each
// kind of argument, events fired to every connected sink with an event
// object passed by reference (at once, or on the server's own timer), and a
// call to the page behind its client site. Shared by com-demo-server,
// com-demo-client and their tests.
#pragma once

#include "platform/com/DispatchTable.h"

namespace ks::comdemo {

using namespace ks::com;

inline constexpr CLSID kDemoClsid = guid("3c9a61f2-58d4-4b0e-9e77-2a41c6d0b8e5");
inline constexpr IID kDemoEventsIid = guid("a7e35b10-6c2f-4d98-81b4-f90d2e6c4a13");
inline constexpr const char* kDemoProgId = "ComDemo.Server.1";
inline constexpr const char* kDemoVersionIndependentProgId = "ComDemo.Server";
inline constexpr DISPID kNotify = 1;  // the one event: Notify(VARIANT* obj)

class IComDemo : public IDispatch {
 public:
  static constexpr IID kIid = guid("f41c0d7e-93a2-4e65-b8d1-5c7a20e9f346");
  using Parent = IDispatch;
  // Gives back what it was given, of any kind.
  virtual HRESULT Echo(VARIANT value, VARIANT* out) = 0;
  // One argument of each kind; `ref` (by reference) is incremented when a number.
  virtual HRESULT Describe(BSTR text, LONG n, double d, VARIANT_BOOL b, IDispatch* object, VARIANT* ref,
                           VARIANT* out) = 0;
  // Fires Notify to every sink with the event object; gives the firing's HRESULT.
  virtual HRESULT Fire(BSTR text, VARIANT* out) = 0;
  // Counts its calls (event handlers call it from inside the event).
  virtual HRESULT Touch(VARIANT* out) = 0;
  // The server's module lock count.
  virtual HRESULT Locks(VARIANT* out) = 0;
  // Fails with `code` and error information.
  virtual HRESULT Fail(LONG code) = 0;
  // Calls the function `name` of the page behind the client site with `arg`.
  virtual HRESULT CallPage(BSTR name, BSTR arg, VARIANT* out) = 0;
  // Fires Notify ("pulse") every `periodMs` from the server's loop, as a
  // recorder's events reach a control; 0 stops.
  virtual HRESULT Pulse(LONG periodMs) = 0;
};

inline constexpr DispMethod kComDemoMethods[] = {
    dispMethod<&IComDemo::Echo>(1, u"Echo", Retval{}),
    dispMethod<&IComDemo::Describe>(2, u"Describe", Retval{}),
    dispMethod<&IComDemo::Fire>(3, u"Fire", Retval{}),
    dispMethod<&IComDemo::Touch>(4, u"Touch", Retval{}),
    dispMethod<&IComDemo::Locks>(5, u"Locks", Retval{}),
    dispMethod<&IComDemo::Fail>(6, u"Fail"),
    dispMethod<&IComDemo::CallPage>(7, u"CallPage", Retval{}),
    dispMethod<&IComDemo::Pulse>(8, u"Pulse"),
};
inline constexpr DispatchTable kComDemoTable{kComDemoMethods};

// The event object: its text and its firing number, read as properties.
class IDemoEvent : public IDispatch {
 public:
  static constexpr IID kIid = guid("0b6d2f4a-7e19-4c83-a5f0-d3e48b1c9a72");
  using Parent = IDispatch;
  virtual HRESULT Text(VARIANT* out) = 0;
  virtual HRESULT Serial(VARIANT* out) = 0;
};

inline constexpr DispMethod kDemoEventMethods[] = {
    dispMethod<&IDemoEvent::Text>(1, u"Text", Retval{}),
    dispMethod<&IDemoEvent::Serial>(2, u"Serial", Retval{}),
};
inline constexpr DispatchTable kDemoEventTable{kDemoEventMethods};

}  // namespace ks::comdemo
