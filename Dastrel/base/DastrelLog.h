// The control's logger, "Kestrin.Dastrel": the COM control, its invoke and
// dispatch classes and the server around them write through it. Any thread.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ks {

log4cplus::Logger& dastrelLogger();

}  // namespace ks
