// Log configuration: appenders, their layouts and thresholds, logger levels
// and the XML appenders. Appenders are kept in the loader's table under
// "LogAppender:" + name.
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/logging/LogConfig.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {

// A null record is ignored, here and in the handlers below. Otherwise ownership moves to LogConfig
// together with this loader's table, which is where the appender ends up.
void QcfLoaderCtrl::CreateLogFileAppender(std::unique_ptr<CreateLogFileAppenderRec> rec) {
  if (rec) LogConfig::createFileAppender(std::move(rec), svc_.table());
}
void QcfLoaderCtrl::CreateLogConsoleAppender(std::unique_ptr<CreateLogConsoleAppenderRec> rec) {
  if (rec) LogConfig::createConsoleAppender(std::move(rec), svc_.table());
}
void QcfLoaderCtrl::CreateLogRollingFileAppender(std::unique_ptr<CreateLogRollingFileAppenderRec> rec) {
  if (rec) LogConfig::createRollingFileAppender(std::move(rec), svc_.table());
}
void QcfLoaderCtrl::ConfigureLogAppender(std::unique_ptr<ConfigureLogAppenderRec> rec) {
  if (rec) LogConfig::configureAppender(std::move(rec), svc_.table());
}
// The one handler here that does not pass the loader's table on: LogConfig gets only the record to
// work from. A change that needs an appender of this loader would have to hand the table over as
// the others do.
void QcfLoaderCtrl::ConfigureLogger(std::unique_ptr<ConfigureLoggerRec> rec) {
  if (rec) LogConfig::configureLogger(std::move(rec));
}
void QcfLoaderCtrl::OpenXmlFileAppender(std::unique_ptr<OpenXmlFileAppenderRec> rec) {
  if (rec) LogConfig::openXmlFileAppender(std::move(rec), svc_.table());
}
void QcfLoaderCtrl::OpenXmlAppenderStation(std::unique_ptr<OpenXmlAppenderStationRec> rec) {
  if (rec) LogConfig::openXmlAppenderStation(std::move(rec), svc_.table());
}

}  // namespace ks
