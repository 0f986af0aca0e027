// Collects log events of the test's process so tests can assert on log lines.
// Install one per test (it attaches to the root logger and detaches on destruction).
#pragma once

#include <log4cplus/appender.h>

#include <mutex>
#include <string>
#include <vector>

namespace ks::test {

// The log4cplus levels, as events carry them.
constexpr int kDebug = 10000;
constexpr int kInfo = 20000;
constexpr int kWarn = 30000;
constexpr int kError = 40000;

struct CapturedEvent {
  std::string logger;
  int level = 0;
  std::string message;
  std::string file;
  int line = 0;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEvent> events() const;
  // Events at exactly this level whose message contains `needle`.
  int count(int level, const std::string& needle) const;
  bool contains(int level, const std::string& needle) const { return count(level, needle) > 0; }
  void clear();

 private:
  class Appender;
  log4cplus::SharedAppenderPtr appender_;
  Appender* raw_;
};

}  // namespace ks::test
