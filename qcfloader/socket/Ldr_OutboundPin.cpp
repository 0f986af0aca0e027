#include "qcfloader/socket/Ldr_OutboundPin.h"

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/protocols/XmlShell.h"
#include "qcfloader/settings/LoaderSettings.h"
#include "qcfloader/socket/ConversationReader.h"
#include "qcfloader/socket/Ldr_DummyConnection.h"
#include "qcfloader/socket/Ldr_SocketConnection.h"
#include "qcfloader/socket/Ldr_SocketTransport.h"

namespace ks {
namespace {

// The pin: its connection manager's site and the owner of the login
// protocol's sender on its shell.
class Ldr_OutboundPin final : public SocketConnectionSite, public ServerEntranceProtocol, public OutboundPin {
 public:
  class Ldr_Connection;

  Ldr_OutboundPin(std::unique_ptr<SS_BindOutboundRec> rec, OutboundPinSite& site)
      : site_(site), rec_(std::move(rec)) {}
  ~Ldr_OutboundPin() override;

  void start() override;
  std::string lossReason() const override { return connection_ ? connection_->lossReason() : std::string(); }

  // SocketConnectionSite
  void onRead(SocketConnection& connection, const char* data, int length) override;
  void onConnected(SocketConnection& connection) override;
  void onDisconnected(SocketConnection& connection, bool wasLoggedIn) override;
  void onConnecting(SocketConnection& connection) override;
  void onClosed(SocketConnection& connection) override;
  void keepAlive(SocketConnection& connection) override;

  // ServerEntranceProtocol: a Login sent to a client is a peer that does not
  // speak the protocol; the connection is dropped.
  void Login(std::unique_ptr<SS_LoginRec> rec) override;
  void LoginResult(std::unique_ptr<SS_LoginResultRec> rec) override;
  void Sx0Ack(std::unique_ptr<SS_AckRec> rec) override;

 private:
  XmlShell* shell() const { return shellAlive_.expired() ? nullptr : shell_; }
  // Registers the pin's login protocol on the shell of its name.
  void attachShell();
  // After the pin's shell was replaced: the pin goes on with the shell that
  // now has its name, or stops (logged) when there is none; false then.
  bool followShell();
  // Installs `conn` on the shell and deletes the connection it replaces;
  // false when the pin did not survive the shell's events.
  bool install(std::unique_ptr<QcfConnection> conn);
  bool installDummy();
  // Every protocol of the shell hears of it; false when the pin did not
  // survive it.
  bool broadcast(std::int32_t type, const std::string* text = nullptr);
  void dropConnection();
  void reconnectForNewShell();
  std::string peerName() const;

  OutboundPinSite& site_;
  std::unique_ptr<SS_BindOutboundRec> rec_;
  std::unique_ptr<SocketConnection> connection_;
  XmlShell* shell_ = nullptr;
  std::weak_ptr<void> shellAlive_;
  QcfProtocolBase* registration_ = nullptr;
  std::unique_ptr<ServerEntranceProtocolImpl> sender_;
  // The connection of ours the shell holds, or null; it clears this itself
  // when it goes.
  Ldr_Connection* current_ = nullptr;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

// The pin's shell writes through this while the TCP connection is up; what
// the socket receives is read here, each connection with a reader of its
// own. Owned by the shell it is installed on.
class Ldr_OutboundPin::Ldr_Connection final : public QcfConnection {
 public:
  Ldr_Connection(Ldr_OutboundPin& pin, QcfTransport& transport)
      : pin_(&pin),
        transport_(transport),
        reader_(ConversationReader::Routing::kStream, "onRead: ",
                [this] { return pin_ ? pin_->peerName() : std::string("(uncon)"); }) {
    reader_.setElementLimit(static_cast<std::size_t>(Settings::count(settings::kElementBytes, 32 << 20)),
                            "ElementBytes");
    reader_.setBinaryLimit(
        static_cast<std::size_t>(Settings::count(settings::kBinaryBytes, settings::kBinaryBytesDefault)),
        "BinaryBytes");
    reader_.setHoldCheck(pin.site_.newHoldCheck());
  }
  ~Ldr_Connection() override {
    if (pin_ && pin_->current_ == this) pin_->current_ = nullptr;
  }

  void setShell(XmlShell* shell) override { shell_ = shell; }
  // Recording is not supported on sockets.
  void setRecorder(std::unique_ptr<ConversationRecorder> recorder) override { recorder.reset(); }
  QcfComposer& composer() override { return transport_.composer(); }
  QcfTransport* transport() override { return &transport_; }
  void forgetPin() { pin_ = nullptr; }

  // False when parsing or a handler failed (logged).
  bool onRead(const char* data, int length) { return reader_.read(shell_, data, length); }

 private:
  Ldr_OutboundPin* pin_;
  XmlShell* shell_ = nullptr;
  QcfTransport& transport_;
  ConversationReader reader_;
};

Ldr_OutboundPin::~Ldr_OutboundPin() {
  alive_.reset();
  XmlShell* s = shell();
  if (s && registration_) s->removeProtocol(registration_);
  sender_.reset();
  connection_.reset();
  // The shell must not keep writing into a socket that is gone.
  if (current_) {
    Ldr_Connection* mine = current_;
    current_ = nullptr;
    mine->forgetPin();
    if (s) s->connect(std::make_unique<Ldr_DummyConnection>()).reset();
  }
  rec_.reset();
}

void Ldr_OutboundPin::attachShell() {
  shell_ = &site_.shellFor(rec_->Name);
  shellAlive_ = shell_->lifetime();
  shell_->connect(std::make_unique<Ldr_DummyConnection>()).reset();
  sender_ = newServerEntranceProtocolImpl(shell_, this, "");
  registration_ = shell_->addProtocol(sender_.get());
}

bool Ldr_OutboundPin::followShell() {
  if (shell()) return true;
  try {
    attachShell();
    LOG4CPLUS_INFO(loaderLogger(), "Pin " << rec_->Name << " goes on with the shell that replaced its own");
    return true;
  } catch (const AssertionException& e) {
    LOG4CPLUS_WARN(loaderLogger(), "Pin " << rec_->Name << " stopped: its shell is gone: " << assertionText(e));
  }
  shell_ = nullptr;
  registration_ = nullptr;
  sender_.reset();
  connection_.reset();
  return false;
}

void Ldr_OutboundPin::start() {
  attachShell();
  std::unique_ptr<SS_ConnectionConfigRec> config = site_.connectionConfig().clone();
  std::unique_ptr<SS_RemoteHostRec> remote =
      rec_->SS_RemoteHostPart ? rec_->SS_RemoteHostPart->clone() : newSS_RemoteHostRec();
  remote->setTag("RemoteHost");
  config->RemoteHost.reset(std::move(remote));
  auto connection = std::make_unique<Ldr_SocketConnection>(std::move(config), *this);
  Ldr_SocketConnection* raw = connection.get();
  connection_ = std::move(connection);
  raw->start();
}

bool Ldr_OutboundPin::install(std::unique_ptr<QcfConnection> conn) {
  XmlShell* s = shell();
  if (!s) return true;
  std::weak_ptr<char> alive = alive_;
  std::unique_ptr<QcfConnection> old = s->connect(std::move(conn));
  old.reset();
  return !alive.expired();
}

bool Ldr_OutboundPin::installDummy() {
  current_ = nullptr;
  return install(std::make_unique<Ldr_DummyConnection>());
}

bool Ldr_OutboundPin::broadcast(std::int32_t type, const std::string* text) {
  XmlShell* s = shell();
  if (!s) return true;
  std::weak_ptr<char> alive = alive_;
  std::unique_ptr<QcfShellEvent> event = newQcfShellEvent(type);
  if (text) event->setText(*text);
  // A protocol that fails on a notification does not stop the login.
  try {
    s->broadcastEvent(*event);
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(loaderLogger(), "shell event " << type << " of pin " << rec_->Name << ": " << assertionText(e));
  }
  return !alive.expired();
}

void Ldr_OutboundPin::dropConnection() {
  if (connection_) connection_->close();
  installDummy();
}

std::string Ldr_OutboundPin::peerName() const {
  QcfTransport* t = connection_ ? connection_->activeConnectivity() : nullptr;
  return t ? t->peerName() : std::string("(uncon)");
}

void Ldr_OutboundPin::keepAlive(SocketConnection& connection) {
  if (!connection.activeConnectivity() || !sender_) return;
  if (!shell()) {
    // A connect still in progress follows the new shell when it completes;
    // closing it now would leave the peer a connection without a Login.
    if (connection.connected()) reconnectForNewShell();
    return;
  }
  try {
    sender_->Sx0Ack(newSS_AckRec());
  } catch (const AssertionException& e) {
    LOG4CPLUS_WARN(loaderLogger(), "keep alive of pin " << rec_->Name << ": " << assertionText(e));
  }
}

void Ldr_OutboundPin::onConnecting(SocketConnection&) { broadcast(kShellConnecting); }

void Ldr_OutboundPin::reconnectForNewShell() {
  // The connection's login belonged to the shell that went; the next check
  // connects again and logs in for the shell that has the name now.
  LOG4CPLUS_INFO(loaderLogger(), "Pin " << rec_->Name << " reconnects: its shell was replaced");
  connection_->close();
  current_ = nullptr;
}

void Ldr_OutboundPin::onConnected(SocketConnection& connection) {
  QcfTransport* transport = connection.activeConnectivity();
  if (!transport || !followShell()) return;
  auto conn = std::make_unique<Ldr_Connection>(*this, *transport);
  current_ = conn.get();
  if (!install(std::move(conn))) return;
  if (!broadcast(kShellSocketConnected)) return;
  if (rec_->SS_LoginPart) sender_->Login(rec_->SS_LoginPart->clone());
}

void Ldr_OutboundPin::onRead(SocketConnection&, const char* data, int length) {
  Ldr_Connection* conn = current_;
  if (!conn) {
    if (!shell() && connection_) reconnectForNewShell();
    return;
  }
  std::weak_ptr<char> alive = alive_;
  const bool ok = conn->onRead(data, length);
  if (alive.expired()) return;
  if (!ok && current_ == conn) dropConnection();
}

void Ldr_OutboundPin::onDisconnected(SocketConnection&, bool wasLoggedIn) {
  if (!installDummy()) return;
  if (wasLoggedIn) broadcast(kShellDisconnected);
}

void Ldr_OutboundPin::onClosed(SocketConnection& connection) {
  if (!installDummy()) return;
  // The reason goes with the event, for a client to tell its user.
  const std::string reason = connection.lastConnectError();
  broadcast(kShellSocketClosed, reason.empty() ? nullptr : &reason);
}

void Ldr_OutboundPin::LoginResult(std::unique_ptr<SS_LoginResultRec> rec) {
  if (rec->Status == 200) {
    if (!broadcast(kShellConnected)) return;
    if (connection_) connection_->setLoggedIn(true);
    return;
  }
  // The reason is the recorder's text, and comes again at every retry.
  LOG4CPLUS_WARN(loaderLogger(), "Login rejected: status: " << rec->Status << ", reason: " << logSafe(rec->Message)
                                                          << ", pin: " << rec_->Name << ", peer: " << peerName());
  if (!broadcast(rec->Status == 401 ? kShellLoginRejected : kShellLoginFailed, &rec->Message)) return;
  dropConnection();
}

void Ldr_OutboundPin::Login(std::unique_ptr<SS_LoginRec>) {
  LOG4CPLUS_ERROR(loaderLogger(), "onRead: a Login sent to the client pin " << rec_->Name << ", peer: " << peerName());
  dropConnection();
}

void Ldr_OutboundPin::Sx0Ack(std::unique_ptr<SS_AckRec>) {}

}  // namespace

std::unique_ptr<OutboundPin> createOutboundPin(std::unique_ptr<SS_BindOutboundRec> rec, OutboundPinSite& site) {
  auto pin = std::make_unique<Ldr_OutboundPin>(std::move(rec), site);
  pin->start();
  return pin;
}

}  // namespace ks
