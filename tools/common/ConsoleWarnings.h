// The log set-up of the decode tools: warnings and errors of every logger
// on standard error as "LEVEL message", nothing below. Call once from main,
// after the log4cplus::Initializer.
#pragma once

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <memory>

namespace ks::tools {

inline void logWarningsToStderr() {
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true));
  console->setLayout(std::make_unique<log4cplus::PatternLayout>("%-5p %m%n"));
  // A program whose libraries add log files of their own may lower the
  // root's level; the console still shows warnings only.
  console->setThreshold(log4cplus::WARN_LOG_LEVEL);
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.addAppender(console);
  root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
}

}  // namespace ks::tools
