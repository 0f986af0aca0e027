// The Tavrel server's module: COM on the main thread, the registration of
// the server, and the run of a local server (the class object of CTavrel
// published, the idle monitor, the start-up script whose Primary loop is
// the program's main loop, then the class object revoked and a pause).
// One per process, made on the main thread before anything else runs
// there; lock and unlock from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/ServerModule.h"

namespace ks {

class QcfBootstrapHandler;

// The command line the server runs: the start-up script and its macro.
inline constexpr std::u16string_view kTavrelCommandLine = u"ActiveXCtrl qcfmain -p qcf-vnnvr.xml -m i0.fvk.init";

class CDastrelModule {
 public:
  // The calling thread becomes a single-threaded apartment.
  CDastrelModule();
  ~CDastrelModule();
  CDastrelModule(const CDastrelModule&) = delete;
  CDastrelModule& operator=(const CDastrelModule&) = delete;

  // COM could not be initialised: the program can do nothing.
  bool initFailed() const { return !comInitialized_; }
  com::ModuleLock& moduleLock() { return server_.moduleLock(); }
  com::ServerModule& serverModule() { return server_; }

  // Serves until the idle monitor (or a stop signal) ends the main loop; an
  // HRESULT. A start-up script that fails is a failure (E_FAIL, with the
  // reason as the thread's error information), also after it served.
  com::HRESULT run(std::u16string_view commandLine = kTavrelCommandLine);

  // The AppID first, then the class; removed in the other order.
  static com::HRESULT registerServer();
  static com::HRESULT unregisterServer();

  // The pause after the class object is revoked.
  static constexpr std::uint32_t kPauseMs = 1000;

 private:
  com::ServerModule server_;
  bool comInitialized_ = false;
};

// The script runner with the program's bootstrap handler, made for the run
// and gone after it.
int runQcfMain(std::u16string_view commandLine);
int launchQcfMain(std::u16string_view commandLine, QcfBootstrapHandler& handler);

}  // namespace ks
