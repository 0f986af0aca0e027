// The log of a host library: the logger "Kestrin.Dastrel" and the rolling
// file each library opens when it is loaded ("Brenmor.log", "Quillet.log",
// 10000000 bytes, 10 backups, flushed at once) in the folder "Vantorel" of
// the user's application-data folder, added to the root logger of the
// process that loads it. Called by a library's load and unload hooks, on
// the loading thread; the logger may be used from any thread.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <string>

namespace ks {

log4cplus::Logger hostLogger();

// "$APPDATA/Vantorel/" when APPDATA is set, else the same folder under
// $XDG_DATA_HOME or ~/.local/share.
std::string hostLogFolder();

// Adds the rolling file `fileName` in hostLogFolder() to the root logger and
// logs DEBUG "Logger configured". A missing folder is made; the folder and
// the files are the user's alone. A file that cannot open is logged at
// ERROR and the library works without it. The appender is returned so that
// unloading can take it away again.
log4cplus::SharedAppenderPtr configureHostLog(const std::string& fileName);
void removeHostLog(const log4cplus::SharedAppenderPtr& appender);

}  // namespace ks
