// libquillet.so: the codec host's in-process server. Each time a process
// loads it, its load hook opens the log and records where the run-time
// decoder libraries are (CodecLocationRecord.h); a second load while it is
// loaded runs no hook and writes nothing. The four standard exports give
// the class object of `CQuillet` and register or remove its class and
// AppID (the recorded locations stay). The library uses the platform of
// the program that loads it.
#include "hosts/common/HostModule.h"
#include "hosts/quillet/CQuillet.h"
#include "hosts/quillet/CodecLocationRecord.h"
#include "platform/com/InprocServer.h"

using namespace ks;
using namespace ks::com;

namespace {

std::string quilletPath();

struct QuilletModule : HostModule {
  QuilletModule() : HostModule("Quillet.log") { RegisterCodecLocation(quilletPath()); }
};

QuilletModule& quilletModule() {
  static QuilletModule m;
  return m;
}

std::string quilletPath() { return modulePathOf(reinterpret_cast<const void*>(&quilletModule)); }

// The load hook, in place of a library entry point.
[[gnu::constructor]] void loadQuillet() { quilletModule(); }

constexpr HostClass kQuilletClass{kQuilletClsid, kQuilletDescription, kQuilletProgId,
                                  kQuilletVersionIndependentProgId, kQuilletAppId};

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return quilletModule().classObject<CQuillet>(clsid, kQuilletClsid, iid, out);
}

extern "C" HRESULT DllCanUnloadNow() { return quilletModule().canUnloadNow(); }

extern "C" HRESULT DllRegisterServer() { return registerHostClass(kQuilletClass, quilletPath()); }

extern "C" HRESULT DllUnregisterServer() { return unregisterHostClass(kQuilletClass, quilletPath()); }
