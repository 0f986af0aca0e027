#include "nvrshared/ProgramConsole.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/loggingevent.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "kscore/logging/PrintablePatternLayout.h"
#include "kscore/logging/ThinnedAppender.h"
#include "platform/files/PrivateLogFile.h"

namespace ks {

ConsoleLine::~ConsoleLine() {
  // The lock keeps lines whole on a stream that is not the standard ones,
  // which the C library already writes one call at a time.
  static std::mutex writing;
  std::string line = std::move(text_).str();
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(writing);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

namespace {
constexpr char kConsoleName[] = "Console";

// The logger of the log's last line, which a program's console leaves out:
// the program has told its user in its own words already.
constexpr char kExitStatusLogger[] = "ExitStatus";

}  // namespace

log4cplus::SharedAppenderPtr addProgramConsole(ConsoleStream stream, bool showInfo, const std::string& pattern) {
  log4cplus::SharedAppenderPtr console(
      newThinnedConsole(stream == ConsoleStream::kStandardError, true, pattern).release());
  console->setName(kConsoleName);
  console->setThreshold(showInfo ? log4cplus::INFO_LOG_LEVEL : log4cplus::WARN_LOG_LEVEL);
  log4cplus::Logger::getRoot().addAppender(console);
  return console;
}

void settleProgramConsole() {
  const log4cplus::SharedAppenderPtr console = log4cplus::Logger::getRoot().getAppender(kConsoleName);
  if (auto* thinned = dynamic_cast<ThinnedConsole*>(console.get()))
    thinned->writeEnded(AlikeLineThrottle::Clock::now(), true);
}

bool setUpProgramLog(bool verbose, const std::string& logFile, std::string* error) {
  // The loggers pass everything; each appender keeps what its reader wants.
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::INFO_LOG_LEVEL);
  addProgramConsole(ConsoleStream::kStandardError, verbose, "%D{%X} %-5p %m%n")
      ->addFilter([](const log4cplus::spi::InternalLoggingEvent& e) {
        return e.getLoggerName() == kExitStatusLogger ? log4cplus::spi::DENY : log4cplus::spi::NEUTRAL;
      });
  if (logFile.empty()) return true;
  // The log holds the recorder's address, the user's name and every event:
  // the file is the user's alone. A log that cannot open stops the program
  // rather than leave it running without one.
  auto* opened =
      new ThinnedAppender<win::PrivateFileAppender>(kFileLines, logFile, std::ios::trunc, true, false);
  log4cplus::SharedAppenderPtr file(opened);
  file->setLayout(std::make_unique<PrintablePatternLayout>("%D{%Y-%m-%d %X.%q} %-5p [%t] %c %m%n"));
  if (!opened->openError().empty()) {
    if (error) *error = opened->openError();
    return false;
  }
  file->setName("LogFile");
  log4cplus::Logger::getRoot().addAppender(file);
  return true;
}

void logExitStatus(const std::string& program, int status, const std::string& words, bool failed) {
  const log4cplus::Logger logger = log4cplus::Logger::getInstance(kExitStatusLogger);
  const std::string line = program + ": exit status " + std::to_string(status) + (words.empty() ? "" : ": " + words);
  if (failed)
    LOG4CPLUS_ERROR(logger, line);
  else
    LOG4CPLUS_INFO(logger, line);
}

}  // namespace ks
