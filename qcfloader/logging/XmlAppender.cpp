#include "qcfloader/logging/XmlAppender.h"

#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <exception>

#include "kscore/base/AssertionException.h"
#include "kscore/conversation/FileOpenException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/base/KsMutex.h"
#include "kscore/base/KsTime.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/files/Files.h"
#include "platform/files/PrivateFile.h"

namespace ks {
namespace {

std::string afterLast(const std::string& text, const char* separators) {
  const std::size_t at = text.find_last_of(separators);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// An event logged while this thread is already inside an XML appender (a
// failing write raising an assertion that is logged, a listener that logs)
// would re-enter it; it is dropped instead.
thread_local bool t_inAppend = false;

}  // namespace

Ldr_XmlAppender::~Ldr_XmlAppender() { destructorImpl(); }

std::unique_ptr<LogEntryRec> Ldr_XmlAppender::makeLogEntry(const log4cplus::spi::InternalLoggingEvent& event) {
  std::unique_ptr<LogEntryRec> rec = newLogEntryRec();
  rec->T = static_cast<std::int64_t>(nextUniqueTimestamp());
  if (!rec->LogDataPart) rec->LogDataPart.reset(newLogDataRec());
  LogDataRec& data = *rec->LogDataPart;
  data.U = afterLast(event.getLoggerName(), ".");
  data.L = event.getLogLevel() / 100;
  // Sources are named with either separator, depending on where they were built.
  data.F = afterLast(event.getFile(), "\\/");
  data.N = event.getLine();
  data.body = event.getMessage();
  return rec;
}

void Ldr_XmlAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  if (t_inAppend) return;
  t_inAppend = true;
  try {
    writeRecord(makeLogEntry(event));
  } catch (const AssertionException& e) {
    // A logging call must not throw into the code that logs.
    getErrorHandler()->error("XML appender " + getName() + " failed: " + assertionText(e));
  } catch (const std::exception& e) {
    getErrorHandler()->error("XML appender " + getName() + " failed: " + e.what());
  }
  t_inAppend = false;
}

Ldr_XmlFileAppender::Ldr_XmlFileAppender(std::unique_ptr<OpenXmlFileAppenderRec> config)
    : config_(std::move(config)) {}

Ldr_XmlFileAppender::~Ldr_XmlFileAppender() { destructorImpl(); }

void Ldr_XmlFileAppender::open() {
  auto openRec = newOpenFileRec();
  openRec->FileName = config_->FileName;
  openRec->Truncate = !config_->Append;
  LOG4CPLUS_INFO(loaderLogger(), XmlOutput(*openRec).text());
  // The log is the user's alone: made 0600, never written through a link.
  std::string error;
  const int fd = win::openPrivateFile(win::normalizePath(openRec->FileName),
                                      config_->Append ? win::PrivateOpen::kAppend : win::PrivateOpen::kTruncate, error);
  // A script whose log cannot be kept has failed, and says which file and why.
  if (fd < 0) KS_FAIL_OPEN("openFile() failed", error, openRec->FileName);
  file_ = newKsFile(std::move(openRec), fd);
  if (config_->Append) file_->seekFromEnd(0);
  auto composerConfig = newQcfComposerConfigRec();
  composerConfig->BufferSize = config_->BufferSize;
  composerConfig->Format = "Tab";
  composer_ = newQcfComposer(std::move(composerConfig), this);
  LOG4CPLUS_INFO(loaderLogger(), "filesize: " << file_->size());
}

std::size_t Ldr_XmlFileAppender::bodyWidth(std::string_view message) {
  return printableWidth(message) + static_cast<std::size_t>(std::count(message.begin(), message.end(), '~'));
}

void Ldr_XmlFileAppender::writeRecord(std::unique_ptr<LogEntryRec> rec) {
  if (!file_) return;
  // A file of records is a log like any: a peer's text in a message shows
  // escaped as a text log shows it, and a message takes no more than a
  // text log's line, whoever wrote it.
  std::string& body = rec->LogDataPart->body;
  if (!printableAsIs(body)) body = printableLine(body);
  if (bodyWidth(body) > kLogLineLimit) body = printableLine(body, kLogLineLimit / 2);
  try {
    rec->compose(*composer_);
    composer_->flush();
  } catch (...) {
    // What the failed write left behind must not prefix the next record.
    pending_.clear();
    throw;
  }
  if (config_->ImmFlush) file_->flush();
}

void Ldr_XmlFileAppender::write(const char* data, std::size_t length) {
  pending_.append(data, length);
  if (pending_.size() >= static_cast<std::size_t>(std::max(config_->BufferSize, 0))) flush();
}

void Ldr_XmlFileAppender::flush() {
  if (pending_.empty()) return;
  std::string out;
  out.swap(pending_);
  file_->write(out.data(), static_cast<std::uint32_t>(out.size()));
}

Ldr_XmlAppenderStation::Ldr_XmlAppenderStation(std::unique_ptr<OpenXmlAppenderStationRec> config)
    : config_(std::move(config)) {}

Ldr_XmlAppenderStation::~Ldr_XmlAppenderStation() {
  destructorImpl();
  LOG4CPLUS_INFO(loaderLogger(), "~Ldr_XmlAppenderStation(): " << config_->Appender);
}

void Ldr_XmlAppenderStation::addListener(XmlAppenderListener* listener) {
  std::lock_guard<std::mutex> g(listenersLock_);
  listeners_.push_back(listener);
}

void Ldr_XmlAppenderStation::removeListener(XmlAppenderListener* listener) {
  std::lock_guard<std::mutex> g(listenersLock_);
  std::erase(listeners_, listener);
}

void Ldr_XmlAppenderStation::writeRecord(std::unique_ptr<LogEntryRec> rec) {
  std::lock_guard<std::mutex> g(listenersLock_);
  for (XmlAppenderListener* l : listeners_) l->onLogEntry(*this, *rec);
}

namespace {

class Ldr_AppenderStationManager final : public AppenderStationManager {
 public:
  log4cplus::SharedAppenderPtr createStation(std::unique_ptr<OpenXmlAppenderStationRec> rec) override {
    const std::string name = rec->Appender;
    log4cplus::SharedAppenderPtr station(new Ldr_XmlAppenderStation(std::move(rec)));
    std::lock_guard<std::mutex> g(lock_);
    std::unique_ptr<VABase> old = table_.set(
        "Appender:" + name,
        std::make_unique<VariantAttributeT<log4cplus::SharedAppenderPtr>>(
            std::make_unique<log4cplus::SharedAppenderPtr>(station)));
    // Whoever found the old station may still hold it.
    if (old) retired_.push_back(std::move(old));
    return station;
  }

  XmlAppenderStation& findStation(const std::string& name) override {
    std::lock_guard<std::mutex> g(lock_);
    auto* ref = table_.findObject<log4cplus::SharedAppenderPtr>("Appender:" + name);
    auto* station = ref ? dynamic_cast<XmlAppenderStation*>(ref->get()) : nullptr;
    KS_CHECK_LOG(station, loaderLogger(), "obj && \"Undefined appender station\"", name);
    return *station;
  }

 private:
  std::mutex lock_;
  VariantAttributeMap table_;
  std::vector<std::unique_ptr<VABase>> retired_;
};

AppenderStationManager* g_stationManager = nullptr;

}  // namespace

AppenderStationManager& appenderStationManager() {
  return *lazyStatic(g_stationManager, [] { return new Ldr_AppenderStationManager; });
}

}  // namespace ks
