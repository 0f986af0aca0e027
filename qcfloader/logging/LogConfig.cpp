#include "qcfloader/logging/LogConfig.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/spi/loggingevent.h>

#include <sstream>

#include "kscore/base/KsLog.h"
#include "kscore/base/LogText.h"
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

// A script's log lines as its pattern makes them, each kept one line of
// printable text: a name a page or a peer chose that missed its escaping
// cannot forge a line of its own.
class PrintablePatternLayout final : public log4cplus::PatternLayout {
 public:
  using PatternLayout::PatternLayout;
  void formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event) override {
    std::ostringstream line;
    PatternLayout::formatAndAppend(line, event);
    output << printableLine(line.str());
  }
};

// A text appender of the script's, its lines printable from the first:
// log4cplus' own layout until a pattern is configured.
LogAppenderRef printable(log4cplus::Appender* appender) {
  appender->setLayout(std::make_unique<PrintablePatternLayout>("%p - %m%n"));
  return LogAppenderRef(appender);
}

// "<tag>(source:line)": where in the script the record came from.
std::string tagPosition(const XtagHandler& rec) {
  std::ostringstream os;
  rec.xtagInfo().writeTagPosition(os);
  return os.str();
}

// The appender stays, without its file, as log4cplus keeps one it could not
// open; the line says which tag and why.
void reportOpenError(const XtagHandler& rec, const std::string& error) {
  if (!error.empty()) LOG4CPLUS_ERROR(loaderLogger(), tagPosition(rec) << ": " << error);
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
// file appender opens its files for the user alone (PrivateLogFile.h).
void LogConfig::createFileAppender(std::unique_ptr<CreateLogFileAppenderRec> rec, VariantAttributeMap& table) {
  auto* file = new win::PrivateFileAppender(win::normalizePath(rec->FileName),
                                            rec->Append ? std::ios_base::app : std::ios_base::trunc, rec->ImmFlush);
  LogAppenderRef app = printable(file);
  reportOpenError(*rec, file->openError());
  storeAppender(table, rec->Appender, std::move(app));
}

void LogConfig::createConsoleAppender(std::unique_ptr<CreateLogConsoleAppenderRec> rec, VariantAttributeMap& table) {
  storeAppender(table, rec->Appender, printable(new log4cplus::ConsoleAppender(rec->LogStderr, rec->ImmFlush)));
}

void LogConfig::createRollingFileAppender(std::unique_ptr<CreateLogRollingFileAppenderRec> rec,
                                          VariantAttributeMap& table) {
  auto* file = new win::PrivateRollingFileAppender(win::normalizePath(rec->FileName), rec->Size, rec->Count,
                                                   rec->ImmFlush);
  LogAppenderRef app = printable(file);
  reportOpenError(*rec, file->openError());
  storeAppender(table, rec->Appender, std::move(app));
}

void LogConfig::openXmlFileAppender(std::unique_ptr<OpenXmlFileAppenderRec> rec, VariantAttributeMap& table) {
  const std::string name = rec->Appender;
  auto* raw = new Ldr_XmlFileAppender(std::move(rec));
  LogAppenderRef app(raw);
  raw->open();
  storeAppender(table, name, std::move(app));
}

void LogConfig::openXmlAppenderStation(std::unique_ptr<OpenXmlAppenderStationRec> rec, VariantAttributeMap& table) {
  const std::string name = rec->Appender;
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
