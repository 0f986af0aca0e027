// A line knows whom it is about from the scopes around it: work served
// inside another source's wait logs for its own source, the outer source is
// back after it, a scope naming the source the thread has leaves it, and
// the event keeps its source for an appender that writes it later on
// another thread.
#include "platform/base/LogSource.h"

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/loggingevent.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ks::win {
namespace {

// Keeps each event's message and the source it carries.
class SourceKeeper : public log4cplus::Appender {
 public:
  ~SourceKeeper() override { destructorImpl(); }
  void close() override {}
  std::vector<std::pair<std::string, std::string>> kept;

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    // As a late line is written: a copy, read on another thread.
    const log4cplus::spi::InternalLoggingEvent copy(event.getLoggerName(), event.getLogLevel(), event.getNDC(),
                                                    event.getMDCCopy(), event.getMessage(), event.getThread(),
                                                    event.getThread2(), event.getTimestamp(), event.getFile(),
                                                    event.getLine(), event.getFunction());
    std::string source;
    std::thread([&] { source = copy.getMDC(kLogSourceKey); }).join();
    kept.emplace_back(event.getMessage(), source);
  }
};

TEST(LogSource, WorkServedInsideAnotherSourcesWaitLogsForItsOwnAndTheOuterSourceIsBackAfter) {
  log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.Test.LogSource");
  logger.setAdditivity(false);
  auto* keeper = new SourceKeeper;
  logger.addAppender(log4cplus::SharedAppenderPtr(keeper));
  LOG4CPLUS_WARN(logger, "start-up");
  {
    const LogSource waiting("client 4242 (tavrel-cli)");
    LOG4CPLUS_WARN(logger, "a call");
    {
      // The source the thread has already, as a connection's every turn
      // names it: its end leaves the source in place.
      const LogSource again("client 4242 (tavrel-cli)");
      LOG4CPLUS_WARN(logger, "its next frame");
    }
    {
      const LogSource served("client 4243 (tavrel-cli)");
      LOG4CPLUS_WARN(logger, "served in the wait");
      const LogSource program("");
      LOG4CPLUS_WARN(logger, "the program's own");
    }
    LOG4CPLUS_WARN(logger, "the call goes on");
    EXPECT_EQ(currentLogSource(), "client 4242 (tavrel-cli)");
  }
  { const LogSource stillIdle(""); }
  LOG4CPLUS_WARN(logger, "idle");
  EXPECT_EQ(currentLogSource(), "");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"start-up", ""},
      {"a call", "client 4242 (tavrel-cli)"},
      {"its next frame", "client 4242 (tavrel-cli)"},
      {"served in the wait", "client 4243 (tavrel-cli)"},
      {"the program's own", ""},
      {"the call goes on", "client 4242 (tavrel-cli)"},
      {"idle", ""},
  };
  EXPECT_EQ(keeper->kept, expected);
  logger.removeAllAppenders();
  logger.setAdditivity(true);
}

}  // namespace
}  // namespace ks::win
