// zur-recorder: the demo recorder (see `zur-recorder --help`).
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include "testpeer/recorder/RecorderMain.h"

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
  console->setLayout(std::make_unique<log4cplus::PatternLayout>("%D{%m/%d %X} %t %-5p -%x %m%n"));
  root.addAppender(console);
  return ks::peer::runRecorder(std::vector<std::string>(argv + 1, argv + argc));
}
