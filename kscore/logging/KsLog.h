// The framework's loggers. Can be called from any thread.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ks {

// "Kestrin.Qcf.KsCore": files, apartments, queues, resource loading, dispatch.
log4cplus::Logger& coreLogger();
// "Kestrin.Qcf.Loader": parser, token filter, undefined attributes.
log4cplus::Logger& loaderLogger();

}  // namespace ks
