// The live-view engine's logger, "Kestrin.RerEvuver". Any thread.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ks {

log4cplus::Logger& rerevuverLogger();

}  // namespace ks
