#include "kscore/protocols/XmlShell.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/records/ParseFrame.h"
#include "kscore/records/QcfProtocol.h"

namespace ks {
namespace {

class XmlShellImpl final : public XmlShell {
 public:
  XmlShellImpl() = default;

  ~XmlShellImpl() override {
    // The connection goes first, untold; registered protocols are not ours.
    connection_.reset();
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
  std::unique_ptr<XtagHandler> newStreamConversationHandler() override;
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
  std::unique_ptr<QcfConnection> connection_;
  std::shared_ptr<void> alive_ = std::make_shared<char>(0);
};

std::unique_ptr<XtagHandler> droppedByGoneShell(ParseContext& ctx) {
  LOG4CPLUS_WARN(coreLogger(), "Element for a shell that is gone dropped: " << logSafe(ctx.frame->tag));
  return nullptr;
}

// Hands top-level elements to the shell. Routers live on in parsers and in
// other shells (a connection bound to this shell routes through one), so
// they drop what comes once the shell is gone. A guarding router takes each
// finished element back and hands it to its protocol inside a catch: on a
// network stream one receiver's failure must cost that element only, since
// an exception through the reader would end the stream for good.
class ShellRouter : public XtagHandler {
 public:
  std::unique_ptr<XtagHandler> endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) override {
    XtagHandler* target = std::exchange(target_, nullptr);
    if (!target) return XtagHandler::endChild(ctx, std::move(child));
    if (alive_.expired()) return droppedByGoneShell(ctx);
    // What the element does may delete this router: only locals from here.
    try {
      return target->endChild(ctx, std::move(child));
    } catch (const AssertionException& e) {
      logDropped(ctx, assertionText(e));
    } catch (const std::exception& e) {
      logDropped(ctx, e.what());
    }
    return nullptr;
  }

 protected:
  ShellRouter(XmlShellImpl* shell, bool guard) : shell_(shell), alive_(shell->lifetime()), guard_(guard) {}

  std::unique_ptr<XtagHandler> route(ParseContext& ctx) {
    if (alive_.expired()) return droppedByGoneShell(ctx);
    std::unique_ptr<XtagHandler> h = shell_->findRootHandler(ctx);
    if (h && guard_) {
      target_ = ctx.frame->parentHandler;
      ctx.frame->parentHandler = this;
    }
    return h;
  }

 private:
  static void logDropped(ParseContext& ctx, const std::string& why) {
    // The tag and what failed on it are a peer's.
    LOG4CPLUS_ERROR(coreLogger(), "Element dropped: " << logSafe(ctx.frame->tag) << " (" << ctx.frame->xtagInfo.source
                                                      << ":" << ctx.frame->xtagInfo.line << "): " << logSafe(why));
  }

  XmlShellImpl* shell_;
  std::weak_ptr<void> alive_;
  bool guard_;
  // The protocol's root handler of the element being parsed; top-level
  // elements never overlap, so one is enough.
  XtagHandler* target_ = nullptr;
};

// Routes only what lies inside a Conversation element.
class ConversationHandler final : public ShellRouter {
 public:
  ConversationHandler(XmlShellImpl* shell, bool guard) : ShellRouter(shell, guard) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    return inConversation_ ? route(ctx) : XtagHandler::createChildHandler(ctx);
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
};

class ConversationBodyHandler final : public ShellRouter {
 public:
  explicit ConversationBodyHandler(XmlShellImpl* shell) : ShellRouter(shell, true) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override { return route(ctx); }
};

std::unique_ptr<XtagHandler> XmlShellImpl::newConversationHandler() {
  return std::make_unique<ConversationHandler>(this, false);
}

std::unique_ptr<XtagHandler> XmlShellImpl::newStreamConversationHandler() {
  return std::make_unique<ConversationHandler>(this, true);
}

std::unique_ptr<XtagHandler> XmlShellImpl::newConversationBodyHandler() {
  return std::make_unique<ConversationBodyHandler>(this);
}

}  // namespace

std::unique_ptr<XmlShell> newDefaultXmlShell() { return std::make_unique<XmlShellImpl>(); }

}  // namespace ks
