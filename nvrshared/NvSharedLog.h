// The shared utilities' logger, "Kestrin.NvShared". Any thread.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ks {

log4cplus::Logger& nvSharedLogger();

}  // namespace ks
