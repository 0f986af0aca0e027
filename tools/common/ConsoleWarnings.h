// The log set-up of the decode tools: warnings and errors of every logger
// on standard error as "LEVEL message", nothing below. Call once from main,
// after the log4cplus::Initializer.
#pragma once

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <memory>

#include "kscore/base/KsLog.h"

namespace ks::tools {

// Who tells the user of an input the parser could not read.
enum class ParserFaults {
  kLogged,         // the parser's own ERROR line
  kToldByTheTool,  // the tool, in words: the parser's line, which says it
                   // in a developer's, is left out
};

inline void logWarningsToStderr(ParserFaults faults = ParserFaults::kLogged) {
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true));
  console->setLayout(std::make_unique<log4cplus::PatternLayout>("%-5p %m%n"));
  // A program whose libraries add log files of their own may lower the
  // root's level; the console still shows warnings only.
  console->setThreshold(log4cplus::WARN_LOG_LEVEL);
  if (faults == ParserFaults::kToldByTheTool) {
    const log4cplus::tstring parser = loaderLogger().getName();
    console->addFilter([parser](const log4cplus::spi::InternalLoggingEvent& e) {
      return e.getLoggerName() == parser && e.getLogLevel() >= log4cplus::ERROR_LOG_LEVEL ? log4cplus::spi::DENY
                                                                                            : log4cplus::spi::NEUTRAL;
    });
  }
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.addAppender(console);
  root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
}

}  // namespace ks::tools
