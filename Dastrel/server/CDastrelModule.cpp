/*
 * Runs the program as a local COM server and adds or removes its registration. The constructor
 * joins COM and sets the idle timeout; `run` then publishes the class factory and blocks in the
 * start-up script until its loop ends. Registering and unregistering build their entries with the
 * same helpers, so what is removed matches what was written.
 */
#include "Dastrel/server/CDastrelModule.h"

#include <chrono>
#include <thread>

#include "Dastrel/base/DastrelLog.h"
#include "Dastrel/bootstrap/ForvickBootstrapHandler.h"
#include "Dastrel/control/CTavrel.h"
#include "Dastrel/interfaces/ITavrel.h"
#include "qcfloader/entry/ZurProcessMain.h"
#include "platform/com/activation/Activation.h"
#include "platform/com/ComSettings.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registration.h"
#include "platform/process/Process.h"
#include "platform/text/Utf.h"

namespace ks {
namespace {

// The part after the last slash: "/opt/bin/server" gives "server"; a path without a slash is
// returned whole.
std::string programName() {
  const std::string path = win::GetModuleFileName();
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

com::ClassRegistration classRegistration() {
  com::ClassRegistration r;
  r.clsid = kTavrelClsid;
  r.description = kTavrelDescription;
  r.progId = kTavrelProgId;
  r.versionIndependentProgId = kTavrelVersionIndependentProgId;
  r.appId = kTavrelAppId;
  r.kind = com::ServerKind::LocalServer32;
  // Quoted so that a path with spaces stays one argument when the server is started.
  r.server = "\"" + win::GetModuleFileName() + "\"";
  return r;
}

com::AppIdRegistration appIdRegistration() { return {kTavrelAppId, kTavrelAppName, programName()}; }

}  // namespace

CDastrelModule::CDastrelModule() {
  const com::HRESULT hr = com::CoInitialize(nullptr);
  comInitialized_ = com::SUCCEEDED(hr);
  if (!comInitialized_) LOG4CPLUS_ERROR(dastrelLogger(), "CoInitialize(): " << com::hresultName(hr));
  server_.setIdleTimeoutMs(static_cast<win::DWORD>(com::comSetting(com::settings::kIdleShutdownMs)));
}

CDastrelModule::~CDastrelModule() {
  // Balances only a successful CoInitialize; S_FALSE, for a thread that was already initialised,
  // counts as success too.
  if (comInitialized_) com::CoUninitialize();
}

com::HRESULT CDastrelModule::registerServer() {
  com::HRESULT hr = com::registerAppId(appIdRegistration());
  if (com::SUCCEEDED(hr)) hr = com::registerServerClass(classRegistration());
  return hr;
}

com::HRESULT CDastrelModule::unregisterServer() {
  com::HRESULT hr = com::unregisterServerClass(classRegistration());
  if (com::SUCCEEDED(hr)) hr = com::unregisterAppId(appIdRegistration());
  return hr;
}

com::HRESULT CDastrelModule::run(std::u16string_view commandLine) {
  com::ComPtr<com::IClassFactory> factory = newTavrelClassFactory(moduleLock());
  win::DWORD cookie = 0;
  const com::HRESULT registered = com::CoRegisterClassObject(kTavrelClsid, factory.get(), com::CLSCTX_LOCAL_SERVER,
                                                             com::REGCLS_MULTIPLEUSE, &cookie);
  com::HRESULT hr = registered;
  // With delayed shutdown on, the script runs only if the idle monitor started; otherwise `hr`
  // becomes E_FAIL and skips it.
  if (registered == com::S_OK && server_.delayShutdown() && !server_.startMonitor()) hr = com::E_FAIL;
  if (registered != com::S_OK) server_.setDelayShutdown(false);
  int script = 0;
  if (hr == com::S_OK) script = runQcfMain(commandLine);
  if (com::FAILED(hr)) return hr;
  hr = com::CoRevokeClassObject(cookie);
  LOG4CPLUS_INFO(dastrelLogger(), "the class object is revoked; ending");
  if (server_.delayShutdown()) std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
  // Looked at only after the revocation and the pause, so a failed script still goes through both;
  // E_FAIL then replaces the revocation's result.
  if (script != 0) {
    const std::string why = "the start-up script failed (status " + std::to_string(script) + "); its log says why";
    LOG4CPLUS_ERROR(dastrelLogger(), why);
    com::SetErrorInfo({u"tavrel", win::utf8ToUtf16(why), {}, 0});
    return com::E_FAIL;
  }
  return hr;
}

int runQcfMain(std::u16string_view commandLine) {
  // Lives in this frame until the script returns, since the runner is given only its address.
  ForvickBootstrapHandler handler;
  return launchQcfMain(commandLine, handler);
}

int launchQcfMain(std::u16string_view commandLine, QcfBootstrapHandler& handler) {
  return zurProcessMain("tp_vnnvr", commandLine, &handler);
}

}  // namespace ks
