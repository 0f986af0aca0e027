// The log set-up of the decode tools: warnings and errors of every logger
// on standard error as "LEVEL message", nothing below, in printable text
// and with lines alike thinned out as every console thins them (a damaged
// file can make a decoder warn once a sample). Call once from main, after
// the log4cplus::Initializer.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "kscore/logging/KsLog.h"
#include "nvrshared/ProgramConsole.h"

namespace ks::tools {

// Who tells the user of an input the parser could not read.
enum class ParserFaults {
  kLogged,         // the parser's own ERROR line
  kToldByTheTool,  // the tool, in words: the parser's line, which says it
                   // in a developer's, is left out
};

inline void logWarningsToStderr(ParserFaults faults = ParserFaults::kLogged) {
  // A program whose libraries add log files of their own may lower the
  // root's level; the console still shows warnings only.
  const log4cplus::SharedAppenderPtr console = addProgramConsole(ConsoleStream::kStandardError, false, "%-5p %m%n");
  if (faults == ParserFaults::kToldByTheTool) {
    const log4cplus::tstring parser = loaderLogger().getName();
    console->addFilter([parser](const log4cplus::spi::InternalLoggingEvent& e) {
      return e.getLoggerName() == parser && e.getLogLevel() >= log4cplus::ERROR_LOG_LEVEL ? log4cplus::spi::DENY
                                                                                            : log4cplus::spi::NEUTRAL;
    });
  }
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
}

}  // namespace ks::tools
