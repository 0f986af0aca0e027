#include "nvrshared/ProgramConsole.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>

#include "kscore/base/LogText.h"
#include "kscore/base/LogThrottle.h"
#include "platform/files/PrivateLogFile.h"

namespace ks {
namespace {

// A reader needs a repeated line a few times a second, not a screenful:
// lines alike but for their numbers (a size, a count) pass at these rates,
// the next one telling how many were left out. The file, read afterwards to
// find out what happened, keeps more of them than the console, but a
// damaged stream must not fill it with the same line for every picture.
constexpr std::uint32_t kAlikeConsoleLinesPerSecond = 5;
constexpr std::uint32_t kAlikeFileLinesPerSecond = 20;
// Kinds of line followed at once; past it the count starts afresh, which
// only lets a few more lines through.
constexpr std::size_t kAlikeKindsFollowed = 256;

class AlikeLineThrottle {
 public:
  explicit AlikeLineThrottle(std::uint32_t linesPerSecond) : perSecond_(linesPerSecond) {}

  bool admit(const std::string& message, std::string* note) {
    std::string kind;
    for (const char c : message.substr(0, 120))
      if (!std::isdigit(static_cast<unsigned char>(c))) kind += c;
    std::lock_guard<std::mutex> lock(mutex_);
    if (kinds_.size() >= kAlikeKindsFollowed && !kinds_.count(kind)) kinds_.clear();
    std::unique_ptr<LogThrottle>& throttle = kinds_[kind];
    if (!throttle) throttle = std::make_unique<LogThrottle>(perSecond_);
    return throttle->admit(note);
  }

 private:
  const std::uint32_t perSecond_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<LogThrottle>> kinds_;
};

// Whatever a message holds (a peer's text that missed its escaping, a
// binary byte), one log line stays one line of printable text; lines alike
// are thinned out.
class PrintableLayout final : public log4cplus::PatternLayout {
 public:
  PrintableLayout(const log4cplus::tstring& pattern, std::uint32_t alikeLinesPerSecond)
      : PatternLayout(pattern), alike_(alikeLinesPerSecond) {}
  void formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event) override {
    std::string note;
    if (!alike_.admit(event.getMessage(), &note)) return;
    std::ostringstream line;
    PatternLayout::formatAndAppend(line, event);
    std::string text = line.str();
    const bool newline = !text.empty() && text.back() == '\n';
    if (newline) text.pop_back();
    output << consoleSafe(text + note);
    if (newline) output << '\n';
  }

 private:
  AlikeLineThrottle alike_;
};

}  // namespace

bool setUpProgramLog(bool verbose, const std::string& logFile, std::string* error) {
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  // The loggers pass everything; each appender keeps what its reader wants.
  root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
  console->setName("Console");
  console->setLayout(std::make_unique<PrintableLayout>("%D{%X} %-5p %m%n", kAlikeConsoleLinesPerSecond));
  console->setThreshold(verbose ? log4cplus::INFO_LOG_LEVEL : log4cplus::WARN_LOG_LEVEL);
  root.addAppender(console);
  if (logFile.empty()) return true;
  // The log holds the recorder's address, the user's name and every event:
  // the file is the user's alone. A log that cannot open stops the program
  // rather than leave it running without one.
  auto* opened = new win::PrivateFileAppender(logFile, std::ios::trunc, true, false);
  log4cplus::SharedAppenderPtr file(opened);
  if (!opened->openError().empty()) {
    if (error) *error = opened->openError();
    return false;
  }
  file->setName("LogFile");
  file->setLayout(std::make_unique<PrintableLayout>("%D{%Y-%m-%d %X.%q} %-5p [%t] %c %m%n",
                                                    kAlikeFileLinesPerSecond));
  root.addAppender(file);
  return true;
}

}  // namespace ks
