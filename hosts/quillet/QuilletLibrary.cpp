// libquillet.so: the codec host's in-process server. Each time a process
// loads it, its load hook opens the log and records where the run-time
// decoder libraries are (CodecLocationRecord.h); a second load while it is
// loaded runs no hook and writes nothing. The four standard exports give
// the class object of `CQuillet` and register or remove its class and
// AppID (the recorded locations stay). The library uses the platform of
// the program that loads it.
#include "hosts/common/HostLog.h"
#include "hosts/quillet/CQuillet.h"
#include "hosts/quillet/CodecLocationRecord.h"
#include "platform/com/InprocServer.h"
#include "platform/com/Registration.h"

using namespace ks;
using namespace ks::com;

namespace {

std::string quilletPath();

struct QuilletModule {
  QuilletModule() {
    hostLogger();
    log = configureHostLog("Quillet.log");
    RegisterCodecLocation(quilletPath());
  }
  ~QuilletModule() { removeHostLog(log); }

  ModuleLock lock;
  log4cplus::SharedAppenderPtr log;
};

QuilletModule& quilletModule() {
  static QuilletModule m;
  return m;
}

std::string quilletPath() { return modulePathOf(reinterpret_cast<const void*>(&quilletModule)); }

// The load hook, in place of a library entry point.
[[gnu::constructor]] void loadQuillet() { quilletModule(); }

ClassRegistration quilletClass() {
  ClassRegistration r;
  r.clsid = kQuilletClsid;
  r.description = kQuilletDescription;
  r.progId = kQuilletProgId;
  r.versionIndependentProgId = kQuilletVersionIndependentProgId;
  r.appId = kQuilletAppId;
  r.kind = ServerKind::InprocServer32;
  r.server = quilletPath();
  return r;
}

AppIdRegistration quilletAppId() { return {kQuilletAppId, "Dastrel", "Forvick.DLL"}; }

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != kQuilletClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return makeObject<IClassFactory, ClassFactoryOf<CQuillet>>(quilletModule().lock)->QueryInterface(iid, out);
}

extern "C" HRESULT DllCanUnloadNow() { return quilletModule().lock.count() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  const HRESULT hr = registerAppId(quilletAppId());
  return SUCCEEDED(hr) ? registerServerClass(quilletClass()) : hr;
}

extern "C" HRESULT DllUnregisterServer() {
  unregisterServerClass(quilletClass());
  unregisterAppId(quilletAppId());
  return S_OK;
}
