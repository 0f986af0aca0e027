// Test entry point: log4cplus is initialised, every level reaches the
// capturing appenders, and only WARN and above reach the console, unless
// KS_TEST_LOG=all asks for everything.
#include <gtest/gtest.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  root.setLogLevel(log4cplus::ALL_LOG_LEVEL);
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true));
  console->setLayout(std::make_unique<log4cplus::PatternLayout>("%-5p %c - %m [%b:%L]%n"));
  const char* all = std::getenv("KS_TEST_LOG");
  console->setThreshold(all && std::strcmp(all, "all") == 0 ? log4cplus::ALL_LOG_LEVEL
                                                            : log4cplus::WARN_LOG_LEVEL);
  root.addAppender(console);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
