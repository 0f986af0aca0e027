#include "qcfloader/logging/LogConfig.h"

#include <log4cplus/consoleappender.h>

#include <sstream>
#include <utility>

#include "kscore/conversation/FileOpenException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/logging/PrintablePatternLayout.h"
#include "kscore/logging/ThinnedAppender.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/files/Files.h"
#include "platform/files/PrivateLogFile.h"
#include "qcfloader/logging/XmlAppender.h"

namespace ks {
namespace {

std::string key(std::string_view name) {
  std::string k(LogConfig::kAppenderPrefix);
  k += name;
  return k;
}

// A text appender of the script's: each line kept one line of printable
// text from the first (log4cplus' own layout until a pattern is configured),
// so a name a page or a peer chose that missed its escaping cannot forge a
// line of its own; lines alike thinned out, so a client or a page that makes
// the program repeat one cannot empty the log of everything before it.
constexpr char kScriptPattern[] = "%p - %m%n";
template <class Base, class... Args>
Base* thinned(LineBudget budget, Args&&... args) {
  auto* appender = new ThinnedAppender<Base>(budget, std::forward<Args>(args)...);
  appender->setLayout(std::make_unique<PrintablePatternLayout>(kScriptPattern));
  return appender;
}

// "<tag>(source:line)": where in the script the record came from.
std::string tagPosition(const XtagHandler& rec) {
  std::ostringstream os;
  rec.xtagInfo().writeTagPosition(os);
  return os.str();
}

// A script whose log cannot be kept has failed, as one whose file cannot be
// opened: nothing is stored under the appender's name, and the failure
// names the file and why (a link, a fifo, another user's file).
template <class Appender>
void failUnopened(const Appender& appender, const std::string& file) {
  if (!appender.openReason().empty()) KS_FAIL_OPEN("cannot open the log file", appender.openReason(), file);
}

}  // namespace

void LogConfig::storeAppender(VariantAttributeMap& table, const std::string& name, LogAppenderRef appender) {
  appender->setName(name);
  table.replace(key(name), std::make_unique<VariantAttributeT<LogAppenderRef>>(
                               std::make_unique<LogAppenderRef>(std::move(appender))));
}

LogAppenderRef LogConfig::findAppender(const VariantAttributeMap& table, std::string_view name) {
  const LogAppenderRef* ref = table.findObject<LogAppenderRef>(key(name));
  return ref ? *ref : LogAppenderRef();
}

log4cplus::Logger LogConfig::loggerByName(const std::string& name) {
  if (name == "(Root)" || name == "<Root>") return log4cplus::Logger::getRoot();
  return log4cplus::Logger::getInstance(name);
}

// Log files hold what the user's recorders said and whom they let in: every
// file appender opens its files for the user alone (PrivateLogFile.h), and
// one that cannot fails its tag.
void LogConfig::createFileAppender(std::unique_ptr<CreateLogFileAppenderRec> rec, VariantAttributeMap& table) {
  auto* file =
      thinned<win::PrivateFileAppender>(kFileLines, win::normalizePath(rec->FileName),
                                        rec->Append ? std::ios_base::app : std::ios_base::trunc, rec->ImmFlush);
  LogAppenderRef app(file);
  failUnopened(*file, rec->FileName);
  storeAppender(table, rec->Appender, std::move(app));
}

void LogConfig::createConsoleAppender(std::unique_ptr<CreateLogConsoleAppenderRec> rec, VariantAttributeMap& table) {
  storeAppender(table, rec->Appender,
                LogAppenderRef(newThinnedConsole(rec->LogStderr, rec->ImmFlush, kScriptPattern).release()));
}

void LogConfig::createRollingFileAppender(std::unique_ptr<CreateLogRollingFileAppenderRec> rec,
                                          VariantAttributeMap& table) {
  auto* file = thinned<win::PrivateRollingFileAppender>(kFileLines, win::normalizePath(rec->FileName),
                                                        rec->Size, rec->Count, rec->ImmFlush);
  LogAppenderRef app(file);
  failUnopened(*file, rec->FileName);
  storeAppender(table, rec->Appender, std::move(app));
}

void LogConfig::openXmlFileAppender(std::unique_ptr<OpenXmlFileAppenderRec> rec, VariantAttributeMap& table) {
  const std::string name = rec->Appender;
  // A file of records is a log like any: thinned as a text file is, the
  // count going into the record's message.
  auto* raw = new ThinnedAppender<Ldr_XmlFileAppender>(
      LineBudget{kAlikeFileLinesPerSecond, kFileLinesPerSecond, kFileBytesPerSecond, &Ldr_XmlFileAppender::bodyWidth},
      std::move(rec));
  LogAppenderRef app(raw);
  raw->open();
  storeAppender(table, name, std::move(app));
}

void LogConfig::openXmlAppenderStation(std::unique_ptr<OpenXmlAppenderStationRec> rec, VariantAttributeMap& table) {
  const std::string name = rec->Appender;
  // Not thinned: a station keeps no log but hands every event to listeners
  // in this process, and what they keep is theirs to choose.
  storeAppender(table, name, appenderStationManager().createStation(std::move(rec)));
}

void LogConfig::configureAppender(std::unique_ptr<ConfigureLogAppenderRec> rec, VariantAttributeMap& table) {
  LogAppenderRef app = findAppender(table, rec->Appender);
  if (!app) {
    LOG4CPLUS_ERROR(loaderLogger(), tagPosition(*rec) << ": error! appender not found: " << *rec);
    return;
  }
  if (!rec->Pattern.empty()) app->setLayout(std::make_unique<PrintablePatternLayout>(rec->Pattern));
  if (rec->Threshold != -1) {
    app->setThreshold(rec->Threshold);
    LOG4CPLUS_DEBUG(loaderLogger(), tagPosition(*rec) << ": threshold configure ok: " << *rec);
  }
  for (LoggerRec* logger : rec->loggers)
    if (logger) loggerByName(logger->Logger).addAppender(app);
}

void LogConfig::configureLogger(std::unique_ptr<ConfigureLoggerRec> rec) {
  if (rec->Level != -1) loggerByName(rec->Logger).setLogLevel(rec->Level);
}

}  // namespace ks
