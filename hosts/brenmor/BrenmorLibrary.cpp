// libbrenmor.so: the host control's in-process server. Loading it sets up
// the log and the typed wrappers that reach a live-view or web-client
// control in another process; the four standard exports give its class
// object and register or remove its class, its AppID and the hosted
// live-view class, an alias of the live-view control. The library uses the
// platform of the program that loads it.
#include "Dastrel/interfaces/TavrelProxy.h"
#include "hosts/brenmor/CVnHostControl.h"
#include "hosts/common/HostModule.h"
#include "hosts/interfaces/ForvickProxy.h"
#include "platform/com/InprocServer.h"

using namespace ks;
using namespace ks::com;

namespace {

struct BrenmorModule : HostModule {
  BrenmorModule() : HostModule("Brenmor.log") {
    registerInterfaceProxy(ITavrel::kIid, &newTavrelProxy);
    registerInterfaceProxy(IForvick::kIid, &newForvickProxy);
  }
  // The wrappers' code goes with the library.
  ~BrenmorModule() {
    revokeInterfaceProxy(ITavrel::kIid, &newTavrelProxy);
    revokeInterfaceProxy(IForvick::kIid, &newForvickProxy);
  }
};

BrenmorModule& brenmorModule() {
  static BrenmorModule m;
  return m;
}

// The load hook, in place of a library entry point.
[[gnu::constructor]] void loadBrenmor() { brenmorModule(); }

constexpr HostClass kBrenmorClass{kVnHostControlClsid, kVnHostControlDescription, kVnHostControlProgId,
                                  kVnHostControlVersionIndependentProgId, kBrenmorAppId};

std::string brenmorPath() { return modulePathOf(reinterpret_cast<const void*>(&brenmorModule)); }

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return brenmorModule().classObject<CVnHostControl>(clsid, kVnHostControlClsid, iid, out);
}

extern "C" HRESULT DllCanUnloadNow() { return brenmorModule().canUnloadNow(); }

extern "C" HRESULT DllRegisterServer() {
  const HRESULT hr = registerHostClass(kBrenmorClass, brenmorPath());
  return SUCCEEDED(hr) ? CoTreatAsClass(kHostedLiveViewClsid, kTavrelClsid) : hr;
}

extern "C" HRESULT DllUnregisterServer() {
  const HRESULT hr = unregisterHostClass(kBrenmorClass, brenmorPath());
  // The alias's whole class key is this library's.
  ClassRegistration alias;
  alias.clsid = kHostedLiveViewClsid;
  const HRESULT aliasHr = unregisterServerClass(alias);
  return FAILED(hr) ? hr : aliasHr;
}
