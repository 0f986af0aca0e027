#include "kscore/protocols/XmlShell.h"

#include <cstdio>

#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/protocols/QcfProtocol.h"

namespace ks {
namespace {

class QcfShellEventImpl final : public QcfShellEvent {
 public:
  explicit QcfShellEventImpl(std::int32_t type) : type_(type) {}
  std::int32_t type() const override { return type_; }
  XtagHandler* payload() const override { return payload_.get(); }
  void setPayload(std::unique_ptr<XtagHandler> p) override { payload_ = std::move(p); }
  void setText(const std::string& text) override {
    text_ = text;
    hasText_ = true;
  }
  bool hasText() const override { return hasText_; }
  const std::string& text() const override { return text_; }
  XmlShell& shell() const override {
    KS_CHECK(shell_, "shell");
    return *shell_;
  }
  void setShell(XmlShell* shell) override { shell_ = shell; }

 private:
  std::int32_t type_;
  std::unique_ptr<XtagHandler> payload_;
  bool hasText_ = false;
  std::string text_;
  XmlShell* shell_ = nullptr;
};

class XmlShellImpl final : public XmlShell {
 public:
  explicit XmlShellImpl(std::unique_ptr<CreateShellRec> config) : config_(std::move(config)) {}

  ~XmlShellImpl() override {
    // The connection goes first, untold; registered protocols are not ours.
    connection_.reset();
    config_.reset();
  }

  std::unique_ptr<QcfConnection> connect(std::unique_ptr<QcfConnection> conn) override {
    std::unique_ptr<QcfConnection> old = std::move(connection_);
    if (old) old->setShell(nullptr);
    connection_ = std::move(conn);
    if (connection_) connection_->setShell(this);
    if (old) {
      std::unique_ptr<QcfShellEvent> e = newQcfShellEvent(kShellDisconnected);
      broadcastEvent(*e);
    }
    return old;
  }

  std::unique_ptr<QcfConnection> disconnect() override { return connect(nullptr); }

  QcfConnection& connection() override {
    KS_CHECK(connection_, "conn.get() && \"Not connected yet\"");
    return *connection_;
  }

  XtagHandler* addRootHandler(std::unique_ptr<XtagHandler> handler) override {
    XtagHandler* h = handler.get();
    records_.push_back(std::make_unique<ProtocolRec>(ProtocolRec{nullptr, std::move(handler), false}));
    return h;
  }

  std::unique_ptr<XtagHandler> newConversationHandler() override;
  std::unique_ptr<XtagHandler> newConversationBodyHandler() override;

  QcfProtocolBase* addProtocol(QcfProtocolBase* protocol) override {
    records_.push_back(
        std::make_unique<ProtocolRec>(ProtocolRec{protocol, protocol->createRootXtagHandler(), false}));
    return protocol;
  }

  bool dispatchEvent(QcfShellEvent& event) override {
    event.setShell(this);
    Walk walk(*this);
    for (ProtocolRec* r : walk.snapshot)
      if (!r->removed && r->protocol && r->protocol->handleEvent(event)) return true;
    return false;
  }

  bool broadcastEvent(QcfShellEvent& event) override {
    event.setShell(this);
    Walk walk(*this);
    bool handled = false;
    for (ProtocolRec* r : walk.snapshot)
      if (!r->removed && r->protocol && r->protocol->handleEvent(event)) handled = true;
    return handled;
  }

  std::int32_t removeRootHandler(XtagHandler* handler) override {
    return removeIf([handler](const ProtocolRec& r) { return r.rootHandler.get() == handler; });
  }

  std::int32_t removeProtocol(QcfProtocolBase* protocol) override {
    return removeIf([protocol](const ProtocolRec& r) { return r.protocol == protocol; });
  }

  std::weak_ptr<void> lifetime() const override { return alive_; }

  std::unique_ptr<XtagHandler> findRootHandler(ParseContext& ctx) {
    Walk walk(*this);
    for (ProtocolRec* r : walk.snapshot) {
      if (r->removed) continue;
      if (std::unique_ptr<XtagHandler> h = r->rootHandler->createChildHandler(ctx)) {
        if (!ctx.frame->parentHandler) ctx.frame->parentHandler = r->rootHandler.get();
        return h;
      }
    }
    LOG4CPLUS_DEBUG(coreLogger(), "Warning, tag not defined: " << ctx.frame->tag);
    return nullptr;
  }

 private:
  struct ProtocolRec {
    QcfProtocolBase* protocol;
    std::unique_ptr<XtagHandler> rootHandler;
    bool removed;
  };

  // Registrations are walked over a snapshot taken at entry, so a protocol
  // that adds or removes registrations while it handles an element or an
  // event never makes the walk step over freed entries; removed ones are
  // deleted once no walk is running.
  struct Walk {
    explicit Walk(XmlShellImpl& s) : shell(s) {
      ++shell.walking_;
      snapshot.reserve(shell.records_.size());
      for (auto& r : shell.records_) snapshot.push_back(r.get());
    }
    ~Walk() {
      if (--shell.walking_ == 0) shell.graveyard_.clear();
    }
    XmlShellImpl& shell;
    std::vector<ProtocolRec*> snapshot;
  };

  template <typename Pred>
  std::int32_t removeIf(Pred pred) {
    std::int32_t n = 0;
    for (auto it = records_.begin(); it != records_.end();) {
      if (pred(**it)) {
        (*it)->removed = true;
        if (walking_ > 0)
          graveyard_.push_back(std::move(*it));
        it = records_.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    return n;
  }

  std::vector<std::unique_ptr<ProtocolRec>> records_;
  std::vector<std::unique_ptr<ProtocolRec>> graveyard_;
  int walking_ = 0;
  std::unique_ptr<CreateShellRec> config_;
  std::unique_ptr<QcfConnection> connection_;
  std::shared_ptr<void> alive_ = std::make_shared<char>(0);
};

// Routes only what lies inside a Conversation element.
class ConversationHandler final : public XtagHandler {
 public:
  explicit ConversationHandler(XmlShellImpl* shell) : shell_(shell) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    return inConversation_ ? shell_->findRootHandler(ctx) : XtagHandler::createChildHandler(ctx);
  }
  bool beginUnhandledChild(ParseContext& ctx) override {
    if (ctx.frame->tag != "Conversation") return false;
    inConversation_ = true;
    return true;
  }
  void endUnhandledChild(ParseContext& ctx) override {
    if (ctx.frame->tag == "Conversation") inConversation_ = false;
  }

 private:
  bool inConversation_ = false;
  XmlShellImpl* shell_;
};

class ConversationBodyHandler final : public XtagHandler {
 public:
  explicit ConversationBodyHandler(XmlShellImpl* shell) : shell_(shell) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    return shell_->findRootHandler(ctx);
  }

 private:
  XmlShellImpl* shell_;
};

std::unique_ptr<XtagHandler> XmlShellImpl::newConversationHandler() {
  return std::make_unique<ConversationHandler>(this);
}

std::unique_ptr<XtagHandler> XmlShellImpl::newConversationBodyHandler() {
  return std::make_unique<ConversationBodyHandler>(this);
}

class QcfLocalConnectionImpl final : public QcfConnection, public QcfComposerCallback {
 public:
  explicit QcfLocalConnectionImpl(std::unique_ptr<QcfConnectionConfigRec> config) : config_(std::move(config)) {
    if (config_->OutputFileName.empty()) return;
    file_ = std::fopen(config_->OutputFileName.c_str(), config_->OutputAppend ? "ab" : "wb");
    if (!file_)
      KS_FAIL_LOG(coreLogger(), "fout && \"Output file open error\"", config_->OutputFileName);
  }

  ~QcfLocalConnectionImpl() override {
    composer_.reset();
    recorder_.reset();
    if (file_) std::fclose(file_);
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
      if (config_->QcfComposerConfig) cfg = config_->QcfComposerConfig->clone();
      composer_ = newQcfComposer(std::move(cfg), this);
      composer_->setRecorder(recorder_.get());
    }
    return *composer_;
  }

  void write(const char* data, std::size_t length) override { pending_.append(data, length); }

  void flush() override {
    if (!pending_.empty() && file_) std::fwrite(pending_.data(), 1, pending_.size(), file_);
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

std::unique_ptr<QcfShellEvent> newQcfShellEvent(std::int32_t type) {
  return std::make_unique<QcfShellEventImpl>(type);
}

std::unique_ptr<XmlShell> newXmlShell(std::unique_ptr<CreateShellRec> config) {
  return std::make_unique<XmlShellImpl>(std::move(config));
}

std::unique_ptr<XmlShell> newDefaultXmlShell() { return newXmlShell(newCreateShellRec()); }

std::unique_ptr<QcfConnection> newQcfLocalConnection(std::unique_ptr<QcfConnectionConfigRec> config) {
  return std::make_unique<QcfLocalConnectionImpl>(std::move(config));
}

}  // namespace ks
