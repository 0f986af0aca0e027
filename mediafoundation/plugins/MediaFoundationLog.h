// The plug-in decoders' logger, "Kestrin.MediaFoundation". Any thread.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ks {

log4cplus::Logger& mediaFoundationLogger();

}  // namespace ks
