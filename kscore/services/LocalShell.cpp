/*
 * Builds the file-writing end of a conversation, which gathers text in memory and writes it out on
 * flush. The composer is made on first use and gets this connection as its callback. A recorder
 * may be set before or after that, because both paths hand it to the composer.
 */
#include "kscore/services/LocalShell.h"

#include <algorithm>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/conversation/FileOpenException.h"
#include "kscore/conversation/KsFile.h"
#include "kscore/conversation/QcfComposerImpl.h"

namespace ks {
namespace {

class QcfLocalConnectionImpl final : public QcfConnection, public QcfComposerCallback {
 public:
  explicit QcfLocalConnectionImpl(std::unique_ptr<QcfConnectionConfigRec> config) : config_(std::move(config)) {
    // With no name file_ stays null, and flush() then discards what was gathered.
    if (config_->OutputFileName.empty()) return;
    // Through the file layer, so the name is spelt as in every other script path.
    auto rec = newOpenFileRec();
    rec->FileName = config_->OutputFileName;
    rec->Truncate = !config_->OutputAppend;
    try {
      file_ = newKsFile(std::move(rec));
      // Opening without truncation keeps the old content, so the position must move to the end
      // before the first write.
      if (config_->OutputAppend) file_->seekFromEnd(0);
    } catch (const AssertionException& e) {
      // The system's reason goes along, for the program to tell its user.
      const auto* io = dynamic_cast<const FileIOException*>(&e);
      static constexpr char kOpenError[] = "fout && \"Output file open error\"";
      LOG4CPLUS_ERROR(coreLogger(), kOpenError << ": " << config_->OutputFileName);
      // The reason is empty when the failure was not a FileIOException.
      KS_FAIL_OPEN(kOpenError, io ? io->reason() : std::string(), config_->OutputFileName);
    }
  }

  // The composer goes first because it holds raw pointers to the recorder and to this connection.
  ~QcfLocalConnectionImpl() override {
    composer_.reset();
    recorder_.reset();
    file_.reset();
  }

  void setShell(XmlShell* shell) override { shell_ = shell; }

  void setRecorder(std::unique_ptr<ConversationRecorder> recorder) override {
    if (recorder_) recorder_->close();
    recorder_ = std::move(recorder);
    if (composer_) composer_->setRecorder(recorder_.get());
  }

  QcfComposer& composer() override {
    if (!composer_) {
      std::unique_ptr<QcfComposerConfigRec> cfg;
      // A clone is handed over, so config_ keeps its own copy; without one the composer receives
      // null.
      if (config_->QcfComposerConfig) cfg = config_->QcfComposerConfig->clone();
      composer_ = newQcfComposer(std::move(cfg), this);
      composer_->setRecorder(recorder_.get());
    }
    return *composer_;
  }

  void write(const char* data, std::size_t length) override { pending_.append(data, length); }

  // A failed write (a full disk) is logged by the file layer and raised to
  // whoever flushed; what it held is not tried again.
  void flush() override {
    // Swapping empties pending_ before any write can throw.
    std::string out;
    out.swap(pending_);
    if (!file_) return;
    std::size_t at = 0;
    while (at < out.size()) {
      // The length passed to the file is 32 bits wide, so large text goes in pieces of at most 1
      // GiB: 2.5 GiB takes three writes.
      const std::size_t n = std::min<std::size_t>(out.size() - at, 0x40000000u);
      file_->write(out.data() + at, static_cast<std::uint32_t>(n));
      at += n;
    }
  }

 private:
  XmlShell* shell_ = nullptr;
  std::unique_ptr<ConversationRecorder> recorder_;
  std::unique_ptr<QcfComposer> composer_;
  std::unique_ptr<QcfConnectionConfigRec> config_;
  std::unique_ptr<KsFile> file_;
  std::string pending_;
};

}  // namespace

// The shell is the default one whatever the record holds.
std::unique_ptr<XmlShell> newXmlShell(std::unique_ptr<CreateShellRec> /*config*/) { return newDefaultXmlShell(); }

std::unique_ptr<QcfConnection> newQcfLocalConnection(std::unique_ptr<QcfConnectionConfigRec> config) {
  return std::make_unique<QcfLocalConnectionImpl>(std::move(config));
}

}  // namespace ks
