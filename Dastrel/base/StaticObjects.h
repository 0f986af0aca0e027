// What the program sets up on its main thread before its entry runs, in the
// order the rest relies on: the module loggers (so anything may log from
// then on, into log4cplus's default configuration until the start-up script
// configures appenders) and the time-span constants. Everything else the
// modules keep process-wide is made on first use under the static
// initialisation lock. Called once, on the main thread.
#pragma once

#include <span>
#include <string_view>

#include "kscore/base/KsTime.h"

namespace ks {

// The spans built from one second, as each module that uses spans keeps them.
struct ModuleTimeSpans {
  TimeSpan oneMinute;
  TimeSpan oneHour;
  TimeSpan oneDay;
  TimeSpan zero;
};
ModuleTimeSpans makeModuleTimeSpans();

// Every logger of the program's modules, the control's first; some exist
// only as names in the hierarchy, which scripts may configure.
std::span<const std::string_view> moduleLoggerNames();

// Creates the loggers; the time spans are made by whoever keeps them.
void initProcessStatics();

}  // namespace ks
