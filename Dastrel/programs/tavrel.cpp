// tavrel: the live-view control's COM server. Started by COM (with
// "-Embedding") when a client creates Tavrel.Tavrel.1, it publishes the
// control's class object and plays its built-in start-up script, whose
// Primary loop is its main loop; about the idle time (IdleShutdownMs,
// 5000 ms) after its last object is gone, or after its start when no client
// comes, it ends, and so it does on SIGINT or SIGTERM; SIGUSR1 logs its
// memory (platform/com/HeapGauge.h). "RegServer" and
// "UnregServer", introduced by "-" or "/" in any letter case, write and
// remove its registration and end; other switches of one "-" or a "/" are
// ignored, as COM may add them.
#include <log4cplus/initializer.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Dastrel/base/StaticObjects.h"
#include "Dastrel/interfaces/ITavrel.h"
#include "Dastrel/server/AppDataFolder.h"
#include "Dastrel/server/CDastrelModule.h"
#include "nvrshared/CommandLine.h"
#include "nvrshared/ProgramConsole.h"
#include "platform/base/FreeMemory.h"
#include "platform/com/ErrorInfo.h"
#include "platform/msg/StopSignals.h"
#include "platform/text/Utf.h"

int main(int argc, char** argv) {
  ks::win::ServeFromOneHeapArena();
  log4cplus::Initializer initializer;
  ks::initProcessStatics();

  CLI::App app{"The COM server of the live-view control Tavrel.Tavrel.1.", "tavrel"};
  app.footer(
      "Usage: tavrel [-RegServer | -UnregServer | -Embedding]\n"
      "  -RegServer    write the server's registration (its AppID, class, ProgIDs and this program's\n"
      "                path) and end\n"
      "  -UnregServer  remove it and end\n"
      "The switches may begin with \"-\" or \"/\" and be written in any letter case. Without one the\n"
      "program serves as COM starts it (\"-Embedding\"): it plays its start-up script and ends about\n"
      "the setting IdleShutdownMs (ZUR_IDLE_SHUTDOWN_MS, default 5000) plus 1000 ms after its last\n"
      "client let go, or after its start when no client comes; SIGINT (Ctrl-C) or SIGTERM end it\n"
      "the same way at once; SIGUSR1 logs its memory (its heap and its ledger) at INFO. Exit\n"
      "status 1 when its start-up script fails. Its log is i0.fvk.log\n"
      "in the folder Vantorel of $APPDATA (default $XDG_DATA_HOME or ~/.local/share); with no\n"
      "screen, snapshots of the control's window go to the setting ControlSnapshot\n"
      "(ZUR_CONTROL_SNAPSHOT; default tavrel.png in $XDG_RUNTIME_DIR, else in that Vantorel\n"
      "folder), readable by the user alone.");
  // COM's switches are the server's external interface; other switches of
  // one "-" or a "/" are COM's too and ignored.
  const ks::ComServerWords words =
      ks::takeComServerSwitches(std::vector<std::string>(argv + 1, argv + argc), /*ignoreOtherSwitches=*/true);
  if (std::optional<int> status = ks::parseCommandLine(app, words.rest)) return *status;

  ks::CDastrelModule module;
  if (module.initFailed()) {
    std::cerr << "tavrel: COM could not be initialised\n";
    return 1;
  }
  switch (words.action) {
    case ks::ComServerSwitch::kRegister:
      if (const ks::com::HRESULT hr = ks::CDastrelModule::registerServer(); ks::com::FAILED(hr)) {
        std::cerr << "tavrel: the registration failed: " << ks::com::hresultName(hr) << "\n";
        return 1;
      }
      std::cout << "tavrel: registered " << ks::kTavrelProgId << "\n";
      return 0;
    case ks::ComServerSwitch::kUnregister:
      if (const ks::com::HRESULT hr = ks::CDastrelModule::unregisterServer(); ks::com::FAILED(hr)) {
        std::cerr << "tavrel: removing the registration failed: " << ks::com::hresultName(hr) << "\n";
        return 1;
      }
      std::cout << "tavrel: unregistered " << ks::kTavrelProgId << "\n";
      return 0;
    case ks::ComServerSwitch::kServe:
      break;
  }

  // A client that goes away mid-write must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  // Ends the server as its idle time does, the class object revoked and the
  // log complete.
  const ks::win::StopSignals stopSignals([](int sig) {
    ks::ConsoleLine(std::cerr) << "tavrel: " << (sig == SIGINT ? "SIGINT" : "SIGTERM") << ", ending";
  });
  ks::ensureAppDataFolder();
  const ks::com::HRESULT hr = module.run();
  if (ks::com::FAILED(hr)) {
    ks::com::ErrorInfo info;
    ks::com::GetErrorInfo(&info);
    std::cerr << "tavrel: " << ks::com::hresultName(hr)
              << (info.description.empty() ? "" : ": " + ks::win::utf16ToUtf8(info.description)) << "\n";
    return 1;
  }
  return 0;
}
