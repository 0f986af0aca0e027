// Log configuration: appenders, their layouts and thresholds, logger levels
// and the XML appenders.
#include "qcfloader/QcfLoaderCtrl.h"

namespace ks {

// The handlers here take ownership of their record and leave it unread, so it is destroyed with
// the parameter. Only the tag name goes on to tagNotAvailable.
void QcfLoaderCtrl::CreateLogFileAppender(std::unique_ptr<CreateLogFileAppenderRec>) {
  tagNotAvailable("CreateLogFileAppender");
}
void QcfLoaderCtrl::CreateLogConsoleAppender(std::unique_ptr<CreateLogConsoleAppenderRec>) {
  tagNotAvailable("CreateLogConsoleAppender");
}
void QcfLoaderCtrl::CreateLogRollingFileAppender(std::unique_ptr<CreateLogRollingFileAppenderRec>) {
  tagNotAvailable("CreateLogRollingFileAppender");
}
void QcfLoaderCtrl::ConfigureLogAppender(std::unique_ptr<ConfigureLogAppenderRec>) {
  tagNotAvailable("ConfigureLogAppender");
}
// The literal must be kept in step with the method name by hand, since it is all that tells
// tagNotAvailable which tag was used.
void QcfLoaderCtrl::ConfigureLogger(std::unique_ptr<ConfigureLoggerRec>) { tagNotAvailable("ConfigureLogger"); }
void QcfLoaderCtrl::OpenXmlFileAppender(std::unique_ptr<OpenXmlFileAppenderRec>) {
  tagNotAvailable("OpenXmlFileAppender");
}
void QcfLoaderCtrl::OpenXmlAppenderStation(std::unique_ptr<OpenXmlAppenderStationRec>) {
  tagNotAvailable("OpenXmlAppenderStation");
}

}  // namespace ks
