// The log set-up of the decode tools: warnings and errors of every logger
// on standard error as "LEVEL message", nothing below, in printable text
// and with lines alike thinned out as every console thins them (a damaged
// file can make a decoder warn once a sample). Call once from main, after
// the log4cplus::Initializer.
#pragma once

#include <log4cplus/consoleappender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <chrono>
#include <memory>

#include "kscore/logging/KsLog.h"
#include "kscore/logging/PrintablePatternLayout.h"
#include "kscore/logging/ThinnedAppender.h"

namespace ks::tools {

inline constexpr char kConsoleAppender[] = "Console";
using ThinnedConsole = ThinnedAppender<log4cplus::ConsoleAppender>;

// Who tells the user of an input the parser could not read.
enum class ParserFaults {
  kLogged,         // the parser's own ERROR line
  kToldByTheTool,  // the tool, in words: the parser's line, which says it
                   // in a developer's, is left out
};

inline void logWarningsToStderr(ParserFaults faults = ParserFaults::kLogged) {
  log4cplus::SharedAppenderPtr console(new ThinnedConsole(kConsoleLines, true, true));
  console->setName(kConsoleAppender);
  console->setLayout(std::make_unique<PrintablePatternLayout>("%-5p %m%n"));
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

// Writes the counts of the lines alike the console has left out, so that a
// tool's summary comes after every warning it sums up rather than before
// the last count.
inline void writeWarningsOwed() {
  const log4cplus::SharedAppenderPtr console = log4cplus::Logger::getRoot().getAppender(kConsoleAppender);
  if (auto* thinned = dynamic_cast<ThinnedConsole*>(console.get()))
    thinned->writeEnded(std::chrono::steady_clock::now(), true);
}

}  // namespace ks::tools
