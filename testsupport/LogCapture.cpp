/*
 * Attaches an appender to log4cplus' root logger that copies each event it gets into a vector
 * under a mutex, so other threads may log while the test counts, reads or clears what has come so
 * far.
 */
#include "testsupport/LogCapture.h"

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

namespace ks::test {

class LogCapture::Appender : public log4cplus::Appender {
 public:
  // log4cplus wants destructorImpl() called from the derived destructor: it calls the virtual
  // close(), which the base destructor could no longer dispatch to this class.
  ~Appender() override { destructorImpl(); }
  void close() override {}
  std::vector<CapturedEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({e.getLoggerName(), e.getLogLevel(), e.getMessage(), e.getFile(), e.getLine()});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

LogCapture::LogCapture() {
  // appender_ shares ownership with the logger; raw_ only borrows the object, to reach this
  // class's own events() and clear().
  raw_ = new Appender;
  appender_ = log4cplus::SharedAppenderPtr(raw_);
  log4cplus::Logger::getRoot().addAppender(appender_);
}

LogCapture::~LogCapture() {
  log4cplus::Logger::getRoot().removeAppender(appender_);
}

std::vector<CapturedEvent> LogCapture::events() const { return raw_->events(); }

int LogCapture::count(int level, const std::string& needle) const {
  int n = 0;
  for (const auto& e : raw_->events())
    if (e.level == level && e.message.find(needle) != std::string::npos) ++n;
  return n;
}

void LogCapture::clear() { raw_->clear(); }

}  // namespace ks::test
