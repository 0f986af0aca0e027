/*
 * A connection whose output goes to an optional local file instead of a socket. Composed text
 * comes back through write(), collects in pending_ and reaches the file only on flush(). The
 * composer is built on first use and borrows the recorder, which the connection owns.
 */
#include "kscore/protocols/QcfConnection.h"

#include <cstdio>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/KsLog.h"
#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/conversation/QcfComposerImpl.h"

namespace ks {
namespace {

class QcfLocalConnectionImpl final : public QcfConnection, public QcfComposerCallback {
 public:
  explicit QcfLocalConnectionImpl(std::unique_ptr<QcfConnectionConfigRec> config) : config_(std::move(config)) {
    if (config_->OutputFileName.empty()) return;
    // Append mode keeps the file's earlier content; otherwise opening empties it.
    file_ = std::fopen(config_->OutputFileName.c_str(), config_->OutputAppend ? "ab" : "wb");
    if (!file_)
      KS_FAIL_LOG(coreLogger(), "fout && \"Output file open error\"", config_->OutputFileName);
  }

  ~QcfLocalConnectionImpl() override {
    // The composer was given raw pointers to this object and to the recorder, so it goes first.
    composer_.reset();
    recorder_.reset();
    if (file_) std::fclose(file_);
  }

  void setShell(XmlShell* shell) override { shell_ = shell; }

  void setRecorder(std::unique_ptr<ConversationRecorder> recorder) override {
    if (recorder_) recorder_->close();
    recorder_ = std::move(recorder);
    // With no composer yet, composer() hands the recorder over when it builds one.
    if (composer_) composer_->setRecorder(recorder_.get());
  }

  QcfComposer& composer() override {
    if (!composer_) {
      std::unique_ptr<QcfComposerConfigRec> cfg;
      if (config_->QcfComposerConfig) cfg = config_->QcfComposerConfig->clone();
      composer_ = newQcfComposer(std::move(cfg), this);
      composer_->setRecorder(recorder_.get());
    }
    return *composer_;
  }

  void write(const char* data, std::size_t length) override { pending_.append(data, length); }

  void flush() override {
    if (!pending_.empty() && file_) std::fwrite(pending_.data(), 1, pending_.size(), file_);
    // Cleared even without a file, so text cannot pile up.
    pending_.clear();
  }

 private:
  XmlShell* shell_ = nullptr;
  std::unique_ptr<ConversationRecorder> recorder_;
  std::unique_ptr<QcfComposer> composer_;
  std::unique_ptr<QcfConnectionConfigRec> config_;
  std::FILE* file_ = nullptr;
  std::string pending_;
};

}  // namespace

std::unique_ptr<QcfConnection> newQcfLocalConnection(std::unique_ptr<QcfConnectionConfigRec> config) {
  return std::make_unique<QcfLocalConnectionImpl>(std::move(config));
}

}  // namespace ks
