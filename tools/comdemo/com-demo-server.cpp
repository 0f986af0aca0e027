// The demo local server: "-RegServer" and "-UnregServer" change its
// registration (with the "--log FILE" it is given, which its registered
// command line keeps); otherwise it publishes its class object, serves its
// clients on the main loop and ends after its idle time once the last
// object is gone. What it does goes to the log file, one line each, and so
// do the warnings of its remoting (a client dropped, and why).
#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <strings.h>

#include "nvrshared/CommandLine.h"
#include "platform/base/FreeMemory.h"
#include "platform/com/ClientSite.h"
#include "platform/com/ComSettings.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registration.h"
#include "platform/com/ServerModule.h"
#include "platform/com/activation/Activation.h"
#include "platform/files/PrivateFile.h"
#include "platform/files/PrivateLogFile.h"
#include "platform/process/Process.h"
#include "tools/comdemo/ComDemo.h"

using namespace ks::com;
using namespace ks::comdemo;

namespace {

// Builds one DemoObject per creation request and keeps the process alive through a count of module
// locks. main sets gModule, publishes the class factory and then pumps messages; from there
// clients call into DemoObject, whose constructor takes a module lock and whose last destroyed
// member gives it back. Fire sends a DemoEvent to the sinks held by the connection point, and the
// timer set by Pulse reaches the same Fire through the message loop. gModule must be set before
// the factory is published, while gLog may stay null.
ServerModule* gModule = nullptr;
std::FILE* gLog = nullptr;

// Flushed after each line, so a reader of the file sees it at once and a killed process loses none
// it has logged. Without a log it does nothing.
void logLine(const std::string& line) {
  if (!gLog) return;
  std::fprintf(gLog, "%s\n", line.c_str());
  std::fflush(gLog);
}

class DemoEvent final : public ComObject<DispatchImpl<IDemoEvent, kDemoEventTable>> {
 public:
  HRESULT Text(VARIANT* out) override {
    out->vt = VT_BSTR;
    out->bstrVal = bstrFromUtf16(text);
    return S_OK;
  }
  HRESULT Serial(VARIANT* out) override {
    out->vt = VT_I4;
    out->lVal = serial;
    return S_OK;
  }
  std::u16string text;
  LONG serial = 0;
};

class DemoObject final : public ComObject<DispatchImpl<IComDemo, kComDemoTable>, IConnectionPointContainer, IOleObject>,
                         public ks::win::WindowProc {
 public:
  // hold_ has already locked the module when the body runs, so the logged count includes this
  // object: the first one logs "locks 1".
  DemoObject() : hold_(gModule->moduleLock()) { logLine("locks " + std::to_string(gModule->lockCount())); }
  ~DemoObject() override {
    // The window goes first, since its timer calls back into this object. The sinks go next,
    // before the members are destroyed.
    if (pulses_) ks::win::DestroyWindow(pulses_);
    events_.clear();
    logLine("object gone");
  }

  HRESULT Echo(VARIANT value, VARIANT* out) override { return VariantCopy(out, &value); }

  // With "text", -3, 0.5, true and an object whose Text is "note from the client", the result is
  // "text|-3|0.5|true|note from the client". An object without a string Text gives "object", a
  // null one "null".
  HRESULT Describe(BSTR text, LONG n, double d, VARIANT_BOOL b, IDispatch* object, VARIANT* ref,
                   VARIANT* out) override {
    char number[64];
    std::snprintf(number, sizeof number, "%g", d);
    std::string s = utf8FromBstr(text) + "|" + std::to_string(n) + "|" + number + "|" + (b ? "true" : "false") + "|";
    if (object) {
      Variant text;
      s += SUCCEEDED(dispatchGetProperty(object, u"Text", &text)) && text.vt == VT_BSTR ? utf8FromBstr(text.bstrVal)
                                                                                          : "object";
    } else {
      s += "null";
    }
    // Shows that a by-reference argument travels back: an I4 of 5 returns to the caller as 6, and
    // other types are left as they came.
    if (ref->vt == VT_I4) ++ref->lVal;
    out->vt = VT_BSTR;
    out->bstrVal = bstrFromUtf8(s);
    return S_OK;
  }

  // The sinks' outcome goes into out as an I4 while the call itself returns S_OK, so a caller can
  // tell a failed firing from a failed call.
  HRESULT Fire(BSTR text, VARIANT* out) override {
    // One event object for every firing, refilled, as the control does.
    if (!event_) event_ = makeObject<IDemoEvent, DemoEvent>();
    auto* e = static_cast<DemoEvent*>(event_.get());
    // A handler that keeps the event sees these values change at the next firing, also when it
    // calls Fire from inside the event.
    e->text = bstrView(text);
    ++e->serial;
    Variant obj(static_cast<IDispatch*>(event_.get()));
    // byRef points at obj, so both must live until fire returns.
    Variant byRef = Variant::byRef(&obj);
    const HRESULT hr = events_.fire(kNotify, std::span<VARIANT>(static_cast<VARIANT*>(&byRef), 1));
    out->vt = VT_I4;
    out->lVal = hr;
    return S_OK;
  }

  // A positive period starts the pulses or changes their pace, 0 stops them and a negative one is
  // refused before the cast to unsigned. A period of 50 gives about 20 events a second.
  HRESULT Pulse(LONG periodMs) override {
    if (periodMs < 0) return E_INVALIDARG;
    if (!pulses_) pulses_ = ks::win::CreateWindowEx(ks::win::HWND_MESSAGE, this);
    if (!pulses_) return E_FAIL;
    if (periodMs == 0) {
      ks::win::KillTimer(pulses_, 1);
      return S_OK;
    }
    return ks::win::SetTimer(pulses_, 1, static_cast<ks::win::UINT>(periodMs)) ? S_OK : E_FAIL;
  }

  ks::win::LRESULT windowProc(ks::win::HWND hwnd, ks::win::UINT msg, ks::win::WPARAM wParam,
                              ks::win::LPARAM lParam) override {
    if (msg != ks::win::WM_TIMER) return ks::win::DefWindowProc(hwnd, msg, wParam, lParam);
    // The object must outlive a sink that releases it from inside the event.
    ComPtr<IComDemo> self(this);
    Variant fired;
    Bstr text(u"pulse");
    // The sinks' result is dropped, so a failing sink does not stop the pulses.
    Fire(text.get(), &fired);
    return 0;
  }

  HRESULT Touch(VARIANT* out) override {
    out->vt = VT_I4;
    out->lVal = ++touches_;
    return S_OK;
  }

  // Counts the whole module, not this object alone. This object's own hold is in it, so the answer
  // is at least 1.
  HRESULT Locks(VARIANT* out) override {
    out->vt = VT_I4;
    out->lVal = gModule->lockCount();
    return S_OK;
  }

  HRESULT Fail(LONG code) override {
    // Set before returning, so the caller finds the text along with the code.
    SetErrorInfo({u"ComDemo", u"failed on purpose", u"", 0});
    return code;
  }

  // Depends on the site given to SetClientSite, through which the page's script object is found. A
  // failure there returns before any call is made.
  HRESULT CallPage(BSTR name, BSTR arg, VARIANT* out) override {
    ComPtr<IDispatch> script;
    if (const HRESULT hr = pageScriptOf(site_.get(), script); FAILED(hr)) return hr;
    Variant a(bstrView(arg));
    return dispatchCallByName(script.get(), bstrView(name), std::span<VARIANT>(static_cast<VARIANT*>(&a), 1), out);
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    ConnectionPoint* points[] = {&events_};
    return findConnectionPoint(points, iid, out);
  }

  HRESULT SetClientSite(IDispatch* site) override {
    // Replaces the earlier site; a null one clears it.
    site_ = ComPtr<IDispatch>(site);
    return S_OK;
  }
  HRESULT GetClientSite(IDispatch** site) override {
    if (!site) return E_POINTER;
    *site = ComPtr<IDispatch>(site_).detach();
    return *site ? S_OK : E_FAIL;
  }

 private:
  // The module count goes down after the object's last line.
  struct LoggedHold {
    // hold_ must stay the first member: members are destroyed in reverse order, so the lock
    // outlasts the sinks, the event and the site.
    explicit LoggedHold(ModuleLock& m) : m_(m) { m_.lock(); }
    ~LoggedHold() { logLine("locks " + std::to_string(m_.unlock())); }
    ModuleLock& m_;
  } hold_;
  ConnectionPoint events_{kDemoEventsIid, this};
  ComPtr<IDemoEvent> event_;
  ComPtr<IDispatch> site_;
  LONG touches_ = 0;
  ks::win::HWND pulses_ = 0;
};

ClassRegistration registration(const std::string& logFile) {
  ClassRegistration r;
  r.clsid = kDemoClsid;
  r.description = "ComDemo Object";
  r.progId = kDemoProgId;
  r.versionIndependentProgId = kDemoVersionIndependentProgId;
  r.kind = ServerKind::LocalServer32;
  r.server = "\"" + ks::win::GetModuleFileName() + "\"";
  // Left out when no log was named, so a server started by COM then runs without one.
  if (!logFile.empty()) r.server += " --log \"" + logFile + "\"";
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  ks::win::ServeFromOneHeapArena();
  std::string logFile;
  CLI::App app{"The demo's local COM server: serves ComDemo objects when COM starts it (-Embedding);\n"
               "-RegServer and -UnregServer (\"-\" or \"/\", any letter case) write and remove its registration.",
               "com-demo-server"};
  app.add_option("--log", logFile, "append the server's lines to FILE");
  // The COM switches are taken out first, and the option parser sees just the remaining words.
  const ks::ComServerWords words =
      ks::takeComServerSwitches(std::vector<std::string>(argv + 1, argv + argc), /*ignoreOtherSwitches=*/false);
  if (std::optional<int> status = ks::parseCommandLine(app, words.rest)) return *status;
  const bool reg = words.action == ks::ComServerSwitch::kRegister;
  const bool unreg = words.action == ks::ComServerSwitch::kUnregister;
  // Must follow the parsing, which fills logFile. Both actions end here, before a log is opened or
  // COM is started.
  if (reg) return registerServerClass(registration(logFile)) == S_OK ? 0 : 1;
  if (unreg) return unregisterServerClass(registration(logFile)) == S_OK ? 0 : 1;

  log4cplus::Initializer initializer;
  if (!logFile.empty()) {
    // The server's lines are its user's alone, as every log is. Without
    // them it serves all the same, as it did before it had a log.
    std::string why;
    const int fd = ks::win::openPrivateFile(logFile, ks::win::PrivateOpen::kAppend, why);
    gLog = fd < 0 ? nullptr : ::fdopen(fd, "a");
    if (gLog) {
      // A second writer on the same file; both append, so neither overwrites the other's lines.
      log4cplus::SharedAppenderPtr file(new ks::win::PrivateFileAppender(logFile, std::ios::app, true));
      // The level is padded to five characters, so "INFO" is followed by two spaces.
      file->setLayout(std::make_unique<log4cplus::PatternLayout>("%-5p %m%n"));
      log4cplus::Logger::getRoot().addAppender(file);
      log4cplus::Logger::getRoot().setLogLevel(log4cplus::INFO_LOG_LEVEL);
    } else {
      std::fprintf(stderr, "com-demo-server: cannot open the log %s: %s\n", logFile.c_str(),
                   fd < 0 ? why.c_str() : std::strerror(errno));
      if (fd >= 0) ::close(fd);
    }
  }
  CoInitialize(nullptr);
  ServerModule module;
  gModule = &module;
  module.setIdleTimeoutMs(static_cast<ks::win::DWORD>(comSetting(settings::kIdleShutdownMs)));
  logLine("started pid " + std::to_string(::getpid()));

  auto factory = makeObject<IClassFactory, ClassFactoryOf<DemoObject>>(module.moduleLock());
  DWORD cookie = 0;
  // REGCLS_MULTIPLEUSE lets this one registration serve many clients, which therefore share the
  // process.
  const HRESULT hr = CoRegisterClassObject(kDemoClsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (hr != S_OK) {
    ErrorInfo info;
    GetErrorInfo(&info);
    logLine("cannot publish: " + hresultName(hr));
    return 1;
  }
  if (!module.startMonitor()) return 1;
  logLine("serving");
  ks::win::MSG msg;
  while (ks::win::GetMessage(&msg, 0, 0, 0)) ks::win::DispatchMessage(&msg);
  // The class object is withdrawn before gModule is cleared, because a DemoObject built afterwards
  // would use a null module.
  CoRevokeClassObject(cookie);
  logLine("idle exit");
  gModule = nullptr;
  CoUninitialize();
  return 0;
}
