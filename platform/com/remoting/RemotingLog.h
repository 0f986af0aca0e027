// The remoting's log lines (logger "Kestrin.Platform.Com"): peers dropped
// and why, replies that could not be sent, failed accepts. Any thread.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <string>
#include <string_view>

namespace ks::com::remoting {

log4cplus::Logger& remotingLogger();

// Text from a peer (a program's name) with anything unprintable as "?", so
// it stays one plain line of the log.
std::string printable(std::string_view text);

}  // namespace ks::com::remoting
