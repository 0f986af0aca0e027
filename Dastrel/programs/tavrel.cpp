// tavrel: the live-view control's COM server. Started by COM (with
// "-Embedding") when a client creates Tavrel.Tavrel.1, it publishes the
// control's class object and plays its built-in start-up script, whose
// Primary loop is its main loop; about the idle time (IdleShutdownMs,
// 5000 ms) after its last object is gone it ends. "RegServer" and
// "UnregServer", introduced by "-" or "/" in any letter case, write and
// remove its registration and end; other switches are ignored.
#include <log4cplus/initializer.h>
#include <signal.h>
#include <strings.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "Dastrel/base/StaticObjects.h"
#include "Dastrel/interfaces/ITavrel.h"
#include "Dastrel/server/AppDataFolder.h"
#include "Dastrel/server/CDastrelModule.h"

namespace {

enum class Registration { None, Register, Unregister };

// The first registration switch among the words; others are ignored, as
// the switches COM adds are.
Registration registrationSwitch(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) continue;
    const char* name = word.c_str() + 1;
    if (::strcasecmp(name, "RegServer") == 0) return Registration::Register;
    if (::strcasecmp(name, "UnregServer") == 0) return Registration::Unregister;
  }
  return Registration::None;
}

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  ks::initProcessStatics();

  CLI::App app{"tavrel: the COM server of the live-view control Tavrel.Tavrel.1."};
  app.set_help_flag("--help", "Show this text and end.");
  app.allow_extras();
  app.footer(
      "Usage: tavrel [-RegServer | -UnregServer | -Embedding]\n"
      "  -RegServer    write the server's registration (its AppID, class, ProgIDs and this program's\n"
      "                path) and end\n"
      "  -UnregServer  remove it and end\n"
      "The switches may begin with \"-\" or \"/\" and be written in any letter case. Without one the\n"
      "program serves as COM starts it (\"-Embedding\"): it plays its start-up script and ends about\n"
      "the setting IdleShutdownMs (ZUR_IDLE_SHUTDOWN_MS, default 5000) plus 1000 ms after its last\n"
      "client let go. Its log is i0.fvk.log in the folder Vantorel of $APPDATA (default\n"
      "$XDG_DATA_HOME or ~/.local/share); with no screen, snapshots of the control's window go to\n"
      "the setting ControlSnapshot (ZUR_CONTROL_SNAPSHOT; default tavrel.png in the temporary folder).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  ks::CDastrelModule module;
  if (module.initFailed()) {
    std::cerr << "tavrel: COM could not be initialised\n";
    return 1;
  }
  switch (registrationSwitch(std::vector<std::string>(argv + 1, argv + argc))) {
    case Registration::Register:
      if (const ks::com::HRESULT hr = ks::CDastrelModule::registerServer(); ks::com::FAILED(hr)) {
        std::cerr << "tavrel: the registration failed: " << ks::com::hresultName(hr) << "\n";
        return 1;
      }
      std::cout << "tavrel: registered " << ks::kTavrelProgId << "\n";
      return 0;
    case Registration::Unregister:
      if (const ks::com::HRESULT hr = ks::CDastrelModule::unregisterServer(); ks::com::FAILED(hr)) {
        std::cerr << "tavrel: removing the registration failed: " << ks::com::hresultName(hr) << "\n";
        return 1;
      }
      std::cout << "tavrel: unregistered " << ks::kTavrelProgId << "\n";
      return 0;
    case Registration::None:
      break;
  }

  // A client that goes away mid-write must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  ks::ensureAppDataFolder();
  const ks::com::HRESULT hr = module.run();
  if (ks::com::FAILED(hr)) {
    std::cerr << "tavrel: " << ks::com::hresultName(hr) << "\n";
    return 1;
  }
  return 0;
}
