// Collects log events of the test's process so tests can assert on log lines.
// Install one per test (it attaches to the root logger and detaches on destruction).
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>

#include <mutex>
#include <string>
#include <vector>

namespace ks::test {

// The levels tests count lines at, by name; the numbers are log4cplus' own,
// which are the system's (DEBUG 10000 to ERROR 40000).
inline constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL;
inline constexpr int kInfo = log4cplus::INFO_LOG_LEVEL;
inline constexpr int kWarn = log4cplus::WARN_LOG_LEVEL;
inline constexpr int kError = log4cplus::ERROR_LOG_LEVEL;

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
