/*
 * Attaches a rolling file to the process's root logger, so lines that other loggers pass up to the
 * root land in it too. Failures on the way are kept as text and logged last, not returned. The
 * appender handed back is what removeHostLog needs to detach it.
 */
#include "hosts/common/HostLog.h"

#include <log4cplus/layout.h>

#include <cstdlib>
#include <memory>

#include "platform/files/PrivateFile.h"
#include "platform/files/PrivateLogFile.h"

namespace ks {

log4cplus::Logger hostLogger() { return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("Kestrin.Dastrel")); }

// An empty variable counts as unset. With no APPDATA, XDG_DATA_HOME=/x gives "/x/Vantorel/"; the
// closing slash lets a file name be appended directly.
std::string hostLogFolder() {
  if (const char* appData = std::getenv("APPDATA"); appData && *appData) return std::string(appData) + "/Vantorel/";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/Vantorel/";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/Vantorel/";
}

log4cplus::SharedAppenderPtr configureHostLog(const std::string& fileName) {
  constexpr long kMaxFileSize = 10000000;
  constexpr int kBackups = 10;
  constexpr bool kImmediateFlush = true;
  // The folder is made if missing: a host loaded before any server ran
  // would otherwise log nothing at all. It is the user's alone, as the log.
  std::string error;
  win::makePrivateFolders(hostLogFolder(), error);
  auto* file = new win::PrivateRollingFileAppender(hostLogFolder() + fileName, kMaxFileSize, kBackups, kImmediateFlush);
  log4cplus::SharedAppenderPtr appender(file);
  // The folder's error, being the earlier one, wins over the file's.
  if (error.empty()) error = file->openError();
  appender->setName(LOG4CPLUS_TEXT("host:") + fileName);
  appender->setLayout(std::make_unique<log4cplus::PatternLayout>("%D{%m/%d %X} %t %-5p -%x %m [%.20l]%n"));
  log4cplus::Logger::getRoot().addAppender(appender);
  LOG4CPLUS_DEBUG(hostLogger(), "Logger configured");
  // Logged after attaching, through the root's other appenders if it has some.
  if (!error.empty()) LOG4CPLUS_ERROR(hostLogger(), "the host's log " << fileName << " is not written: " << error);
  return appender;
}

void removeHostLog(const log4cplus::SharedAppenderPtr& appender) {
  if (appender) log4cplus::Logger::getRoot().removeAppender(appender);
}

}  // namespace ks
