// The program's start-up hooks for the loader: every apartment's loader
// gets what any live-view program registers (LiveViewBootstrap: the service
// factory "RerEvuver", the handshake text and, once, the decoder plug-ins);
// scripts built into the program are served by name. Lives on the main
// thread's stack for the whole run; registerServices runs on the thread of
// the apartment being started, loadScriptResource on the loader's thread.
#pragma once

#include <memory>
#include <string>

#include "rerevuver/startup/LiveViewBootstrap.h"

namespace ks {

class ForvickBootstrapHandler final : public LiveViewBootstrap {
 public:
  // The exact bytes of an "XMLSCRIPT" resource of that name (any case), or null.
  std::unique_ptr<std::string> loadScriptResource(const std::string& name) override;
};

}  // namespace ks
