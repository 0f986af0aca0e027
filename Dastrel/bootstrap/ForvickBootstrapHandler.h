// The program's start-up hooks for the loader: every apartment's loader
// gets the live-view service factory "RerEvuver" and the handshake text;
// the first one (the Primary apartment, on the main thread) also installs
// the decoder plug-ins with the auxiliary decoders as the default; scripts
// built into the program are served by name. Lives on the main thread's
// stack for the whole run; registerServices runs on the thread of the
// apartment being started, loadScriptResource on the loader's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "kscore/services/QcfBootstrapHandler.h"

namespace ks {

class ForvickBootstrapHandler final : public QcfBootstrapHandler {
 public:
  void registerServices(QcfLoader& loader) override;
  // The exact bytes of an "XMLSCRIPT" resource of that name (any case), or null.
  std::unique_ptr<std::string> loadScriptResource(const std::string& name) override;

 private:
  std::atomic<bool> firstRegistration_{true};
};

}  // namespace ks
