// The host control: a control for a page that has no viewing of its own.
// Each of its twenty methods makes sure the right hosted control exists
// (the live-view control for DISPIDs 5 to 15, the web-client control for
// the "Sulvane_" methods), creating it by class id and closing the other
// kind first, and forwards the call unchanged; the hosted control's
// EventCallback is fired again from the host's own `_ITavrelEvents` point
// with the very argument the hosted control passed.
//
// Reference counted; it locks its library's module for its life, and so do
// the site and the event receiver it gives the hosted control. All
// calls, hosted-control calls and re-fired events run on the thread that
// made it (the page's). A hosted control that cannot be made, has no
// window or lacks its interface makes the method answer E_INVALIDARG with
// an INFO line naming the step. A forwarded call that fails leaves the
// hosted control's words as the thread's error information, in another
// process as in this one, so the page reads why.
#pragma once

#include "hosts/interfaces/IForvick.h"
#include "hosts/interfaces/IVnHostControl.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/gfx/window/Window.h"

namespace ks {

class HostEventReceiver;

class CVnHostControl final
    : public com::ComObject<com::DispatchImpl<IVnHostControl, kVnHostControlTable>, com::IConnectionPointContainer,
                            com::IOleWindow>,
      private win::WindowProc {
 public:
  explicit CVnHostControl(com::ModuleLock& module);

  // IVnHostControl
  HRESULT SetLanguage(BSTR Lang) override;
  HRESULT OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                            BSTR Options) override;
  HRESULT OpenControl(BSTR Control, BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Options,
                      BSTR CallbackFunc, BSTR EventOptions) override;
  HRESULT OpenLivePlayer(BSTR Control, BSTR Player, BSTR Channel, LONG x, LONG y, LONG width, LONG height,
                         BSTR Options) override;
  HRESULT PtzControl(BSTR Control, BSTR Channel, BSTR Command, LONG Value, LONG dx, LONG dy) override;
  HRESULT DriverControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) override;
  HRESULT ChannelControl(BSTR Control, BSTR Channel, BSTR Command, BSTR Value) override;
  HRESULT ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                          VARIANT* pv) override;
  HRESULT FormatScalarTime(double pv, VARIANT* pstr) override;
  HRESULT OpenQueryQueue(BSTR Control, BSTR Query, BSTR CallbackFunc, BSTR Options) override;
  HRESULT QueryEvent(BSTR Query, BSTR Cookie, BSTR Channel, double StartTime, double EndTime) override;
  HRESULT Sulvane_OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                                    BSTR Options) override;
  HRESULT Sulvane_TakeJPEGSnapshot(BSTR FilePath, BSTR Options) override;
  HRESULT Sulvane_SerialPtzControl(BSTR Command, LONG param1, LONG param2) override;
  HRESULT Sulvane_OpenFullConsole(BSTR RemoteHost, LONG Port, BSTR Options) override;
  HRESULT Sulvane_OpenFullConsole2(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR SsoKey,
                                   BSTR Options) override;
  HRESULT Sulvane_PlaySeek(double Time, BSTR Options) override;
  HRESULT Sulvane_ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                                  VARIANT* pv) override;
  HRESULT Sulvane_PlayerControl(BSTR Player, BSTR Channel, double Time, BSTR Options) override;
  HRESULT Sulvane_ChangeLayout(BSTR Name, BSTR Options) override;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(com::IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(com::REFIID iid, com::IConnectionPoint** out) override;
  // IOleWindow: the host's own window.
  HRESULT GetWindow(win::HWND* window) override;

  // True when the hosted control of that kind is ready.
  bool ensureLiveViewControl();
  bool ensureWebClientControl();
  // True when a hosted control was made from `classText` and its window found.
  bool CreateControlWindow(const char* classText, win::HWND parent);
  // Lets go of the hosted control; with `sendClose` its window is closed too.
  void CloseWindow(bool sendClose);
  // Connects a new receiver to both event interfaces of the hosted control.
  void HookEvents();
  // EventCallback to every sink with `obj` by reference; the last failure.
  HRESULT Fire_EventCallback(VARIANT* obj);

  // The hosted control's window; 0 when none. A control of another process
  // gives a handle of that process.
  win::HWND componentWindow() const { return componentWindow_; }

 protected:
  ~CVnHostControl() override;

 private:
  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;
  void OnDraw();
  void onSize();

  template <typename I>
  bool ensureHosted(const char* classText, com::ComPtr<I>& slot, const char* interfaceName);
  template <auto M, typename... A>
  HRESULT forwardLiveView(A... args);
  template <auto M, typename... A>
  HRESULT forwardWebClient(A... args);

  com::ModuleLock& module_;
  com::ModuleLock::Hold hold_;
  com::ComPtr<com::IDispatch> container_;
  com::ComPtr<com::IUnknown> hosted_;
  com::ComPtr<ITavrel> liveView_;
  com::ComPtr<IForvick> webClient_;
  com::ComPtr<HostEventReceiver> receiver_;
  win::HWND componentWindow_ = 0;
  // Whether componentWindow_ is a window of this process, which only then
  // can be moved or sent messages.
  bool componentWindowLocal_ = false;
  const win::HWND parentWindow_ = 0;
  win::HWND hwnd_ = 0;
  com::ConnectionPoint events_{kTavrelEventsIid, this};
};

// The class object: each instance locks `module`.
com::ComPtr<com::IClassFactory> newVnHostControlClassFactory(com::ModuleLock& module);

}  // namespace ks
