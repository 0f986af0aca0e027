// The loader's start-up hooks that every program hosting the live-view
// engine shares: each apartment's loader gets the service factory
// "RerEvuver" and the handshake text; the first one (the Primary apartment,
// on the main thread) also installs the decoder plug-ins with the auxiliary
// decoders as the default. A program derives to serve scripts or services
// of its own. Lives on the main thread's stack for the whole run;
// registerServices runs on the thread of the apartment being started.
#pragma once

#include <atomic>

#include "kscore/services/QcfBootstrapHandler.h"

namespace ks {

class LiveViewBootstrap : public QcfBootstrapHandler {
 public:
  void registerServices(QcfLoader& loader) override;

 private:
  // The Primary apartment registers before any other apartment starts;
  // atomic because every later apartment reads it on its own thread.
  std::atomic<bool> firstRegistration_{true};
};

}  // namespace ks
