#include "nvrshared/ProgramConsole.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "kscore/base/LogText.h"

namespace ks {
namespace {

// Whatever a message holds (a peer's text that missed its escaping, a
// binary byte), one log line stays one line of printable text.
class PrintableLayout final : public log4cplus::PatternLayout {
 public:
  using PatternLayout::PatternLayout;
  void formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event) override {
    std::ostringstream line;
    PatternLayout::formatAndAppend(line, event);
    std::string text = line.str();
    const bool newline = !text.empty() && text.back() == '\n';
    if (newline) text.pop_back();
    output << consoleSafe(text);
    if (newline) output << '\n';
  }
};

}  // namespace

bool setUpProgramLog(bool verbose, const std::string& logFile, std::string* error) {
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  // The loggers pass everything; each appender keeps what its reader wants.
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
  console->setName("Console");
  console->setLayout(std::make_unique<PrintableLayout>("%D{%X} %-5p %m%n"));
  console->setThreshold(verbose ? log4cplus::INFO_LOG_LEVEL : log4cplus::WARN_LOG_LEVEL);
  root.addAppender(console);
  if (logFile.empty()) return true;
  // log4cplus opens quietly and drops the lines of a file it cannot write.
  if (!std::ofstream(logFile, std::ios::app)) {
    if (error) *error = "cannot write the log file " + logFile;
    return false;
  }
  log4cplus::SharedAppenderPtr file(new log4cplus::FileAppender(logFile, std::ios::trunc, true, false));
  file->setName("LogFile");
  file->setLayout(std::make_unique<PrintableLayout>("%D{%Y-%m-%d %X.%q} %-5p [%t] %c %m%n"));
  root.addAppender(file);
  return true;
}

}  // namespace ks
