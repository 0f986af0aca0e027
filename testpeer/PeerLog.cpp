/*
 * Hands out one shared logger and sets up console output on the root logger, from which that
 * logger inherits its level and appenders.
 */
#include "testpeer/PeerLog.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>

namespace ks::peer {

log4cplus::Logger& peerLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.TestPeer");
  return logger;
}

void logToConsole(log4cplus::LogLevel level) {
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.setLogLevel(level);
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
  console->setLayout(std::make_unique<log4cplus::PatternLayout>("%D{%m/%d %X} %-5p - %m%n"));
  // Each call adds another appender, so a second call would print every line twice.
  root.addAppender(console);
}

}  // namespace ks::peer
