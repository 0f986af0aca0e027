#include "hosts/common/HostModule.h"

namespace ks {
namespace {

com::ClassRegistration registrationOf(const HostClass& c, const std::string& path) {
  com::ClassRegistration r;
  r.clsid = c.clsid;
  r.description = c.description;
  r.progId = c.progId;
  r.versionIndependentProgId = c.versionIndependentProgId;
  r.appId = c.appId;
  r.kind = com::ServerKind::InprocServer32;
  r.server = path;
  return r;
}

// Both libraries name their AppID "Dastrel" under the server name
// "Forvick.DLL", as their installations always have.
com::AppIdRegistration appIdOf(const HostClass& c) { return {c.appId, "Dastrel", "Forvick.DLL"}; }

}  // namespace

HostModule::HostModule(const std::string& logFile) {
  hostLogger();
  log_ = configureHostLog(logFile);
}

HostModule::~HostModule() { removeHostLog(log_); }

com::HRESULT registerHostClass(const HostClass& c, const std::string& path) {
  const com::HRESULT hr = com::registerAppId(appIdOf(c));
  return com::SUCCEEDED(hr) ? com::registerServerClass(registrationOf(c, path)) : hr;
}

com::HRESULT unregisterHostClass(const HostClass& c, const std::string& path) {
  // Both are tried; the first failure is the answer.
  const com::HRESULT hr = com::unregisterServerClass(registrationOf(c, path));
  const com::HRESULT appId = com::unregisterAppId(appIdOf(c));
  return com::FAILED(hr) ? hr : appId;
}

}  // namespace ks
