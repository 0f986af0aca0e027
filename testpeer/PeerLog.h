// The demo recorder's logger, "Kestrin.TestPeer". Any thread.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ks::peer {

log4cplus::Logger& peerLogger();

// The programs' console log on standard error, from `level` on.
void logToConsole(log4cplus::LogLevel level);

}  // namespace ks::peer
