// libbrenmor.so: the host control's in-process server. Loading it sets up
// the log and the typed wrappers that reach a live-view control in another
// process; the four standard exports give its class object and register or
// remove its class, its AppID and the hosted live-view class, an alias of
// the live-view control. The library uses the platform of the program that
// loads it.
#include "Dastrel/interfaces/TavrelProxy.h"
#include "hosts/brenmor/CVnHostControl.h"
#include "hosts/common/HostLog.h"
#include "hosts/interfaces/ForvickProxy.h"
#include "platform/com/InprocServer.h"
#include "platform/com/Registration.h"

using namespace ks;
using namespace ks::com;

namespace {

// What the load hook sets up, taken down again when the library is unloaded.
struct BrenmorModule {
  BrenmorModule() {
    hostLogger();
    log = configureHostLog("Brenmor.log");
    registerInterfaceProxy(ITavrel::kIid, &newTavrelProxy);
    registerInterfaceProxy(IForvick::kIid, &newForvickProxy);
  }
  ~BrenmorModule() {
    revokeInterfaceProxy(ITavrel::kIid, &newTavrelProxy);
    revokeInterfaceProxy(IForvick::kIid, &newForvickProxy);
    removeHostLog(log);
  }

  ModuleLock lock;
  log4cplus::SharedAppenderPtr log;
};

BrenmorModule& brenmorModule() {
  static BrenmorModule m;
  return m;
}

// The load hook, in place of a library entry point.
[[gnu::constructor]] void loadBrenmor() { brenmorModule(); }

ClassRegistration brenmorClass() {
  ClassRegistration r;
  r.clsid = kVnHostControlClsid;
  r.description = kVnHostControlDescription;
  r.progId = kVnHostControlProgId;
  r.versionIndependentProgId = kVnHostControlVersionIndependentProgId;
  r.appId = kBrenmorAppId;
  r.kind = ServerKind::InprocServer32;
  r.server = modulePathOf(reinterpret_cast<const void*>(&brenmorClass));
  return r;
}

AppIdRegistration brenmorAppId() { return {kBrenmorAppId, "Dastrel", "Forvick.DLL"}; }

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != kVnHostControlClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return newVnHostControlClassFactory(brenmorModule().lock)->QueryInterface(iid, out);
}

extern "C" HRESULT DllCanUnloadNow() { return brenmorModule().lock.count() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  HRESULT hr = registerAppId(brenmorAppId());
  if (SUCCEEDED(hr)) hr = registerServerClass(brenmorClass());
  if (SUCCEEDED(hr)) hr = CoTreatAsClass(kHostedLiveViewClsid, kTavrelClsid);
  return hr;
}

extern "C" HRESULT DllUnregisterServer() {
  unregisterServerClass(brenmorClass());
  ClassRegistration alias;
  alias.clsid = kHostedLiveViewClsid;
  unregisterServerClass(alias);
  unregisterAppId(brenmorAppId());
  return S_OK;
}
