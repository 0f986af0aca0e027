// The control's logger, "Kestrin.Dastrel": the COM control, its invoke and
// dispatch classes and the server around them write through it; and what
// they tell a caller whose call they refuse. Any thread.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <string>

#include "platform/base/HResult.h"

namespace ks {

log4cplus::Logger& dastrelLogger();

// `hr`, with `words` for the caller as the control's error information
// (the description a page or a host reads).
win::HRESULT refuse(win::HRESULT hr, const std::string& words);

}  // namespace ks
