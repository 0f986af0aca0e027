// The loader's log configuration tags: appenders created under a name in the
// loader service's table of named objects, their layout, threshold and
// loggers, and the loggers' levels. Every appender made here but the station
// thins its lines (ThinnedAppender.h): twenty a second of a kind and 300 in
// all into a file, five and 50 onto a console, whatever pattern and
// threshold it is given.
//
// Called on the loader control endpoint's apartment thread, with the table of
// that apartment's loader service, which nothing else uses meanwhile.
// Loggers and appenders are log4cplus objects that every thread logs through.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include <memory>
#include <string>
#include <string_view>

#include "kscore/base/VariantAttribute.h"
#include "qcfloader/protocols/LogRecords.gen.h"

namespace ks {

// A table entry "LogAppender:" + name holds one appender reference in a
// VariantAttributeT<LogAppenderRef>; deleting the entry releases it, while
// loggers the appender was attached to keep theirs.
using LogAppenderRef = log4cplus::SharedAppenderPtr;

class LogConfig {
 public:
  static constexpr std::string_view kAppenderPrefix = "LogAppender:";

  // One function per tag; each takes the record it is handed. Creating a
  // name that exists replaces the table's entry. A file appender whose file
  // cannot be opened raises FileOpenException (the file and the reason) and
  // stores nothing: the script fails.
  // CreateLogFileAppender: appends when Append, else truncates.
  static void createFileAppender(std::unique_ptr<CreateLogFileAppenderRec> rec, VariantAttributeMap& table);
  // CreateLogConsoleAppender: standard error when LogStderr, else standard output.
  static void createConsoleAppender(std::unique_ptr<CreateLogConsoleAppenderRec> rec, VariantAttributeMap& table);
  // CreateLogRollingFileAppender: files of at most Size bytes, Count backups.
  static void createRollingFileAppender(std::unique_ptr<CreateLogRollingFileAppenderRec> rec,
                                        VariantAttributeMap& table);
  // OpenXmlFileAppender: LE records into FileName.
  static void openXmlFileAppender(std::unique_ptr<OpenXmlFileAppenderRec> rec, VariantAttributeMap& table);
  // OpenXmlAppenderStation: made by appenderStationManager(), which keeps it.
  static void openXmlAppenderStation(std::unique_ptr<OpenXmlAppenderStationRec> rec, VariantAttributeMap& table);
  // ConfigureLogAppender: a non-empty Pattern becomes the layout, a Threshold
  // other than -1 the threshold, then the appender is added to every Logger
  // child. A name the table does not hold is logged at ERROR and ignored.
  static void configureAppender(std::unique_ptr<ConfigureLogAppenderRec> rec, VariantAttributeMap& table);
  // ConfigureLogger: sets the level unless Level is -1.
  static void configureLogger(std::unique_ptr<ConfigureLoggerRec> rec);

  // "(Root)" and "<Root>" name the root logger; other names go to log4cplus as they are.
  static log4cplus::Logger loggerByName(const std::string& name);
  // The appender stored under "LogAppender:" + name; null when there is none.
  static LogAppenderRef findAppender(const VariantAttributeMap& table, std::string_view name);
  static void storeAppender(VariantAttributeMap& table, const std::string& name, LogAppenderRef appender);

  LogConfig() = delete;
};

}  // namespace ks
