// A web-client control for the host control's tests: each of its nine
// methods fires `_IDastrelHostEvents` EventCallback with a text naming the
// call and its arguments (one VARIANT of the control, passed by reference),
// and ParseScalarTime answers a number made of its date. It has a window of
// its own, closed with it. It links no platform code of its own; the
// program that loads it provides it.
#include <string>

#include "hosts/interfaces/IForvick.h"
#include "hosts/tests/programs/CallText.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/InprocServer.h"
#include "platform/com/Registration.h"
#include "platform/gfx/window/Window.h"

using namespace ks;
using namespace ks::com;

namespace {

// The one lock the whole module shares: the class factory is given it, each control holds it
// through hold_, and DllCanUnloadNow reads its count. It is made on the first call.
ModuleLock& webClientModule() {
  static ModuleLock m;
  return m;
}

class WebClientTestControl final
    : public ComObject<DispatchImpl<IForvick, kForvickTable>, IConnectionPointContainer, IOleWindow>,
      private win::WindowProc {
 public:
  WebClientTestControl() {
    // Passing this makes windowProc receive the window's messages. A failed creation leaves hwnd_
    // at 0, which GetWindow then answers with E_FAIL.
    hwnd_ = win::CreateWindowExW(0, nullptr, u"web client", 0, 0, 0, 320, 240, 0, this);
  }

  HRESULT OpenSimpleConsole(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR Channel,
                            BSTR Options) override {
    return told("OpenSimpleConsole", RemoteHost, Port, UserName, Password, Channel, Options);
  }
  HRESULT TakeJPEGSnapshot(BSTR FilePath, BSTR Options) override { return told("TakeJPEGSnapshot", FilePath, Options); }
  HRESULT SerialPtzControl(BSTR Command, LONG param1, LONG param2) override {
    return told("SerialPtzControl", Command, param1, param2);
  }
  HRESULT OpenFullConsole(BSTR RemoteHost, LONG Port, BSTR Options) override {
    return told("OpenFullConsole", RemoteHost, Port, Options);
  }
  HRESULT OpenFullConsole2(BSTR RemoteHost, LONG Port, BSTR UserName, BSTR Password, BSTR SsoKey,
                           BSTR Options) override {
    return told("OpenFullConsole2", RemoteHost, Port, UserName, Password, SsoKey, Options);
  }
  HRESULT PlaySeek(double Time, BSTR Options) override { return told("PlaySeek", Time, Options); }
  HRESULT ParseScalarTime(LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second,
                          VARIANT* pv) override {
    // A null result pointer skips only the number; the event is still fired.
    if (pv) {
      // What the caller's variant held is released before it is overwritten.
      VariantClear(pv);
      pv->vt = VT_R8;
      // The date's digits in a row: 2024, 3, 15 gives 20240000 + 300 + 15 = 20240315. The time of
      // day shows only in the event's text. The double factors keep a large year from overflowing
      // a LONG.
      pv->dblVal = year * 10000.0 + month * 100.0 + day;
    }
    return told("ParseScalarTime", year, month, day, hour, minute, second);
  }
  HRESULT PlayerControl(BSTR Player, BSTR Channel, double Time, BSTR Options) override {
    return told("PlayerControl", Player, Channel, Time, Options);
  }
  HRESULT ChangeLayout(BSTR Name, BSTR Options) override { return told("ChangeLayout", Name, Options); }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    ConnectionPoint* points[] = {&events_};
    return findConnectionPoint(points, iid, out);
  }
  HRESULT GetWindow(win::HWND* window) override {
    if (!window) return E_POINTER;
    *window = hwnd_;
    // Once the window is destroyed, the caller gets 0 together with E_FAIL.
    return hwnd_ ? S_OK : E_FAIL;
  }

 protected:
  ~WebClientTestControl() override {
    events_.clear();
    // The window must go while the object is still whole, since destroying it calls back into
    // windowProc. The test skips a window that is already gone.
    if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
  }

 private:
  template <typename... A>
  HRESULT told(const char* method, A... args) {
    // PlaySeek with 1.5 and "x" becomes "PlaySeek(1.500000, x)", as std::to_string writes six
    // decimals. The text is kept in a member because the event's argument points at it instead of
    // carrying a copy; the next call overwrites it.
    said_ = Variant::fromUtf8(test::callText(method, args...));
    Variant arg = Variant::byRef(&said_);
    events_.fire(1, std::span<VARIANT>(static_cast<VARIANT*>(&arg), 1));
    return S_OK;
  }

  win::LRESULT windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override {
    // The window can be destroyed before the control is; forgetting the handle here keeps
    // GetWindow and the destructor from using a dead one.
    if (msg == win::WM_NCDESTROY) hwnd_ = 0;
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
  }

  // Declared first, so it is released after the members below it are destroyed.
  ModuleLock::Hold hold_{webClientModule()};
  Variant said_;
  ConnectionPoint events_{kDastrelHostEventsIid, this};
  win::HWND hwnd_ = 0;
};

ClassRegistration webClientClass() {
  ClassRegistration r;
  r.clsid = kWebClientClsid;
  r.description = "web-client test control";
  r.kind = ServerKind::InprocServer32;
  // An address inside this module is what finds the module's own path, whichever program has
  // loaded it.
  r.server = modulePathOf(reinterpret_cast<const void*>(&webClientClass));
  return r;
}

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The caller's pointer is already null here, so a refused class leaves nothing stale in it.
  if (clsid != kWebClientClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return makeObject<IClassFactory, ClassFactoryOf<WebClientTestControl>>(webClientModule())->QueryInterface(iid, out);
}

extern "C" HRESULT DllCanUnloadNow() { return webClientModule().count() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() { return registerServerClass(webClientClass()); }

extern "C" HRESULT DllUnregisterServer() { return unregisterServerClass(webClientClass()); }
