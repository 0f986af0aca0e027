#include "kscore/conversation/QcfComposerImpl.h"

#include <cstring>
#include <ostream>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/ConversationRecorder.h"

namespace ks {
namespace {

// Writes data with every tilde replaced by `escape`, passing the runs
// between tildes on in one piece.
template <typename Sink>
void writeEscapingTildes(Sink& sink, const char* data, std::size_t length, const char* escape) {
  const char* p = data;
  const char* end = data + length;
  while (p < end) {
    const char* t = static_cast<const char*>(std::memchr(p, '~', static_cast<std::size_t>(end - p)));
    if (!t) {
      sink.write(p, static_cast<std::size_t>(end - p));
      return;
    }
    if (t > p) sink.write(p, static_cast<std::size_t>(t - p));
    sink.write(escape, 2);
    p = t + 1;
  }
}

class QcfComposerImpl final : public QcfComposer, public XmlComposerCallback {
 public:
  // A composer for a log line masks secrets and shows each binary body as
  // its size and first bytes, never the bytes themselves.
  QcfComposerImpl(std::unique_ptr<QcfComposerConfigRec> config, QcfComposerCallback* sink, bool forLog,
                  bool cutTexts = false)
      : config_(std::move(config)), sink_(sink), maskSecrets_(forLog), cutTexts_(cutTexts) {}

  XmlComposer& xmlComposer() override {
    if (!xml_) {
      xml_ = newXmlComposer(this);
      if (config_ && config_->Format == "Tab") xml_->setIndentMode(1);
    }
    return *xml_;
  }

  void writeBinary(const char* data, long length) override {
    if (length == 0) return;
    KS_CHECK(length > 0, "len > 0");
    if (!binary_) {
      if (xml_) xml_->flush();
      binary_ = true;
      sink_->write("~B", 2);
    }
    if (maskSecrets_) {
      const std::string summary = logBinary(data, static_cast<std::size_t>(length));
      sink_->write(summary.data(), summary.size());
      binary_ = false;
      sink_->write("~X", 2);
      return;
    }
    if (recorder_) recorder_->recordBlock(data, static_cast<std::size_t>(length));
    writeEscapingTildes(*sink_, data, static_cast<std::size_t>(length), "~2");
    binary_ = false;
    sink_->write("~X", 2);
  }

  void setRecorder(ConversationRecorder* recorder) override { recorder_ = recorder; }

  void flush() override {
    if (xml_) xml_->flush();
    sink_->flush();
  }

  bool masksSecrets() const override { return maskSecrets_; }
  bool cutsTexts() const override { return cutTexts_; }

  // The XML composer's output.
  void write(const char* data, std::size_t length) override {
    if (binary_) {
      sink_->write("~X", 2);
      binary_ = false;
    }
    if (recorder_) recorder_->write(0, data, length);
    writeEscapingTildes(*sink_, data, length, "~1");
  }

 private:
  ConversationRecorder* recorder_ = nullptr;
  bool binary_ = false;
  std::unique_ptr<XmlComposer> xml_;
  std::unique_ptr<QcfComposerConfigRec> config_;
  QcfComposerCallback* sink_;
  bool maskSecrets_;
  bool cutTexts_;
};

}  // namespace

std::unique_ptr<QcfComposer> newQcfComposer(std::unique_ptr<QcfComposerConfigRec> config,
                                            QcfComposerCallback* sink) {
  return std::make_unique<QcfComposerImpl>(std::move(config), sink, false);
}

std::string XmlOutput::text() {
  text_.clear();
  QcfComposerImpl composer(newQcfComposerConfigRec(), this, true, texts_ == Texts::kCut);
  const_cast<XtagHandler&>(record_).compose(composer);
  composer.flush();
  return text_;
}

void XmlOutput::print(std::ostream& os) {
  // The text is a peer's: control characters are escaped, and a record far
  // larger than any a log needs is cut (its length still says how large).
  constexpr std::size_t kRecordLogLimit = 16384;
  const std::string t = text();
  os << logSafe(t, kRecordLogLimit) << '(' << t.size() << ')';
}

std::ostream& operator<<(std::ostream& os, const XtagHandler& record) {
  XmlOutput(record).print(os);
  return os;
}

}  // namespace ks
