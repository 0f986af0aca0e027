// Log appenders that turn every log event into an "LE" record of the
// conversation language instead of a text line: one writes the records into
// a file, the other (an appender station) hands them to listeners in the
// process, found by the station's name.
//
// Appenders are log4cplus objects shared by reference count; log4cplus calls
// append on the logging thread, one event at a time per appender. The station
// manager is process-wide and never destroyed; it locks for itself.
#pragma once

#include <log4cplus/appender.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kscore/base/VariantAttribute.h"
#include "kscore/conversation/KsFile.h"
#include "kscore/markup/QcfComposer.h"
#include "qcfloader/protocols/LogRecords.gen.h"

namespace ks {

// Base of both: builds the LE record of an event (T a unique timestamp, U the
// logger name after its last ".", L the level / 100, F the source file name
// without its folders, N the line, the message as binary body).
class Ldr_XmlAppender : public log4cplus::Appender {
 public:
  ~Ldr_XmlAppender() override;
  void close() override {}

  static std::unique_ptr<LogEntryRec> makeLogEntry(const log4cplus::spi::InternalLoggingEvent& event);

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;
  // Takes the record.
  virtual void writeRecord(std::unique_ptr<LogEntryRec> rec) = 0;
};

// Writes each record, indented by tabs, into the file of its configuration
// as soon as it arrives, its message's control characters escaped as a text
// log's line has them, and a message past kLogLineLimit bytes as written
// cut in its middle as a text log's line is. Without a file (open failed)
// records are dropped.
class Ldr_XmlFileAppender : public Ldr_XmlAppender, private QcfComposerCallback {
 public:
  explicit Ldr_XmlFileAppender(std::unique_ptr<OpenXmlFileAppenderRec> config);
  ~Ldr_XmlFileAppender() override;

  // The bytes of a record's body for `message`, as the file has them: its
  // control characters escaped and each tilde of the binary body two
  // bytes. What the appender's budget charges a line.
  static std::size_t bodyWidth(std::string_view message);

  // Opens the file for the user alone (win::openPrivateFile: 0600, never
  // through a link), at its end when Append, emptied otherwise. A failure
  // raises FileOpenException with the file and the reason, and leaves the
  // appender without file.
  void open();
  bool hasFile() const { return file_ != nullptr; }

 protected:
  void writeRecord(std::unique_ptr<LogEntryRec> rec) override;

 private:
  // The composer's output, collected up to BufferSize bytes per write.
  void write(const char* data, std::size_t length) override;
  void flush() override;

  std::unique_ptr<OpenXmlFileAppenderRec> config_;
  std::unique_ptr<KsFile> file_;
  std::unique_ptr<QcfComposer> composer_;
  std::string pending_;
};

class XmlAppenderStation;

// Receives the records of a station on the logging thread, inside the
// station's lock: it must not log to a logger that reaches the same station,
// nor add or remove listeners.
class XmlAppenderListener {
 public:
  virtual ~XmlAppenderListener() = default;
  // The record is lent for the call.
  virtual void onLogEntry(XmlAppenderStation& station, const LogEntryRec& rec) = 0;
};

class XmlAppenderStation {
 public:
  virtual ~XmlAppenderStation() = default;
  // Not owned. Once removeListener returns, the listener gets no more calls.
  virtual void addListener(XmlAppenderListener* listener) = 0;
  // Removes every occurrence.
  virtual void removeListener(XmlAppenderListener* listener) = 0;
};

// Hands every record to its listeners in order of addition; without
// listeners records are discarded.
class Ldr_XmlAppenderStation final : public Ldr_XmlAppender, public XmlAppenderStation {
 public:
  explicit Ldr_XmlAppenderStation(std::unique_ptr<OpenXmlAppenderStationRec> config);
  ~Ldr_XmlAppenderStation() override;

  void addListener(XmlAppenderListener* listener) override;
  void removeListener(XmlAppenderListener* listener) override;

 protected:
  void writeRecord(std::unique_ptr<LogEntryRec> rec) override;

 private:
  std::unique_ptr<OpenXmlAppenderStationRec> config_;
  std::mutex listenersLock_;
  std::vector<XmlAppenderListener*> listeners_;
};

class AppenderStationManager {
 public:
  virtual ~AppenderStationManager() = default;
  // Makes a station under record.Appender, replacing the entry of that name,
  // and returns a reference for the loggers.
  virtual log4cplus::SharedAppenderPtr createStation(std::unique_ptr<OpenXmlAppenderStationRec> rec) = 0;
  // A name without a station is logged and raises
  // "obj && \"Undefined appender station\"". Stations, replaced ones
  // included, live until the process ends, so the reference stays valid.
  virtual XmlAppenderStation& findStation(const std::string& name) = 0;
};

AppenderStationManager& appenderStationManager();

}  // namespace ks
