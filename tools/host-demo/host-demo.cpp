// host-demo: a program that hosts the host control Brenmor.VnHostControl.1
// as a page would: it loads the control by class id in process, connects
// to its events and makes one call a line of JSON from standard input, as
// tavrel-cli does with the live-view control. The live-view methods reach a
// live-view control that COM creates (in its server, tavrel) and the
// "Sulvane_" methods a web-client control, one hosted control at a time;
// events the hosted control fires come back through the host.
#include <log4cplus/initializer.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "Dastrel/interfaces/ITavrel.h"
#include "hosts/interfaces/IVnHostControl.h"
#include "nvrshared/CommandLine.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/InprocServer.h"
#include "platform/com/Registration.h"
#include "platform/text/Utf.h"
#include "tools/common/ConsoleWarnings.h"
#include "tools/tavrel-cli/LineInput.h"

namespace {

using namespace ks;
using namespace ks::com;

constexpr const char* kAbout =
    "host-demo: hosts the host control Brenmor.VnHostControl.1 and drives it with JSON lines.\n"
    "\n"
    "The control is loaded in process by its class id (libbrenmor.so, registered with\n"
    "--register). Each line of standard input is one call, [\"Method\", arg, ...], made by name\n"
    "through the host's IDispatch, with the forms and the output of tavrel-cli (see its --help):\n"
    "the eleven live-view methods reach the live-view control, which COM runs in its server\n"
    "tavrel, and the nine \"Sulvane_\" methods the web-client control; each call prints\n"
    "  {\"call\": \"Method\", \"hr\": \"0x00000000\", \"result\": R}\n"
    "(a failure adds the HRESULT's \"name\" and the control's \"description\") and each event the\n"
    "host fires again prints\n"
    "  {\"event\": \"EventCallback\", \"props\": {...}}\n"
    "with \"value\" added when the event's argument is no object.\n"
    "The live-view methods need the live-view control registered too (tavrel -RegServer).\n"
    "Ctrl-C or SIGTERM stop it as the end of the wait does, which it says on standard error.\n"
    "Exit status: 0 when every line's call succeeded; 1 when a line was not a call or its call\n"
    "failed, the control cannot be made or registration fails; 2 for a usage error.\n";

// The libraries installed with this program: lib/ beside its tools/.
std::string besideProgram(const std::string& name) {
  const std::string self = modulePathOf(reinterpret_cast<const void*>(&besideProgram));
  return self.substr(0, self.rfind('/') + 1) + "../lib/" + name;
}

int registerLibraries(bool unregister) {
  for (const char* name : {"libbrenmor.so", "libquillet.so"}) {
    const std::string path = besideProgram(name);
    if (const HRESULT hr = registerInprocLibrary(path, unregister); FAILED(hr)) {
      ErrorInfo info;
      GetErrorInfo(&info);
      std::cerr << "host-demo: cannot " << (unregister ? "unregister " : "register ") << path << ": "
                << hresultName(hr)
                << (info.description.empty() ? "" : " (" + win::utf16ToUtf8(info.description) + ")") << "\n";
      return 1;
    }
  }
  // The host forwards its live-view methods to the live-view control, which
  // its own server registers: without it each of them answers E_INVALIDARG.
  if (!unregister && !registeredServer(kTavrelClsid, ServerKind::LocalServer32))
    std::cerr << "host-demo: warning: the live-view control " << kTavrelProgId
              << " is not registered, so the host's live-view methods will fail (E_INVALIDARG) until "
                 "tavrel -RegServer registers it\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  ks::tools::logWarningsToStderr();
  // The host libraries' own files (Brenmor.log, Quillet.log) keep every level.
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::ALL_LOG_LEVEL);

  CLI::App app{kAbout, "host-demo"};
  int waitMs = 0;
  bool doRegister = false;
  bool doUnregister = false;
  app.add_option("--wait", waitMs,
                 "Keep listening MS milliseconds after the input ends (events still print); by default 0: "
                 "the program ends when its input ends.")
      ->option_text("MS")
      ->check(ks::wholeNumberIn(0, std::numeric_limits<int>::max(), "a whole number of milliseconds"));
  auto* reg = app.add_flag("--register", doRegister, "Register the host libraries installed with this program (its ../lib) and end.");
  app.add_flag("--unregister", doUnregister, "Remove their registration and end.")->excludes(reg);
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;

  CoInitialize(nullptr);
  if (doRegister || doUnregister) {
    const int code = registerLibraries(doUnregister);
    CoUninitialize();
    return code;
  }

  ComPtr<IDispatch> host;
  if (const HRESULT hr =
          CoCreateInstance(kVnHostControlClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid, host.putVoid());
      FAILED(hr)) {
    cli::reportCreateFailure("host-demo", kVnHostControlProgId, hr, "host-demo --register");
    return 1;
  }
  // The host has no page of its own here: its events are the road.
  const int status = cli::driveControl("host-demo", host.get(), waitMs, false);
  host.reset();
  CoUninitialize();
  return status;
}
