/*
 * Runs an accepted connection from its first byte to its end. onRead() feeds the reader, which
 * parses on the processor's own shell; a Login found there reaches login(), which claims a free
 * binding, connects its shell to the same socket and routes later elements to it. check(), called
 * with the time, runs a deferred login and enforces the time limits. Events, parsing and sending
 * can all delete the processor, so the code holds a weak copy of alive_ across such calls and
 * returns once it has expired. Endings go through removeSelf(), which unbinds first.
 */
#include "qcfloader/socket/Ldr_InboundProcessor.h"

#include <algorithm>
#include <chrono>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/ConversationRecorder.h"
#include "kscore/execution/Apartment.h"
#include "qcfloader/settings/LoaderSettings.h"
#include "qcfloader/socket/Ldr_DummyConnection.h"
#include "qcfloader/socket/Ldr_InboundPin.h"
#include "qcfloader/socket/Ldr_InternalSocket.h"
#include "qcfloader/socket/Ldr_SocketTransport.h"

namespace ks {
namespace {

constexpr const char kNotAccepted[] = "Login not accepted";

// Unaffected by changes of the wall clock. Times handed to check() are compared with these, so
// they must come from the same clock.
std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Notifications to a bound shell: a protocol that fails on one is logged and
// the others still hear of it.
void broadcast(XmlShell& shell, std::int32_t type) {
  std::unique_ptr<QcfShellEvent> event = newQcfShellEvent(type);
  try {
    shell.broadcastEvent(*event);
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(loaderLogger(), "shell event " << type << ": " << logSafe(assertionText(e)));
  }
}

}  // namespace

Ldr_InboundLimits Ldr_InboundLimits::load(const SS_ConnectionConfigRec& config) {
  Ldr_InboundLimits l;
  // The defaults are 65536 bytes for a record before login and 33554432 after it.
  l.elementBytesBeforeLogin =
      static_cast<std::size_t>(Settings::count(settings::kElementBytesBeforeLogin, 64 << 10));
  l.elementBytes = static_cast<std::size_t>(Settings::count(settings::kElementBytes, 32 << 20));
  l.binaryBytes =
      static_cast<std::size_t>(Settings::count(settings::kBinaryBytes, settings::kBinaryBytesDefault));
  l.loginTimeoutMs = Settings::count(settings::kLoginTimeoutMs, 10000);
  // The division turns the record's interval into milliseconds: 300000000 gives a silence limit of
  // 30000 ms.
  l.silenceMs = Settings::count(settings::kSilenceMs, config.KeepAliveInterval / 10000);
  l.loginFailures = Settings::count(settings::kLoginFailures, 3);
  return l;
}

// Every connection of a processor, on its own shell and on a bound shell,
// is one of these over the same socket. Owned by the shell it is installed on.
class Ldr_InboundProcessor::Ldr_InboundConnection final : public QcfConnection {
 public:
  Ldr_InboundConnection(Ldr_InboundProcessor& processor, QcfTransport& transport)
      : processor_(&processor), alive_(processor.alive_), transport_(transport) {}
  ~Ldr_InboundConnection() override {
    // Still installed: the shell itself is being destroyed (a replaced shell
    // drops its connection without detaching it), which ends its binding.
    if (shell_ && !alive_.expired()) processor_->shellGone(*shell_);
  }

  // The destructor goes by this pointer: if it is still set then, the connection was never
  // detached from its shell.
  void setShell(XmlShell* shell) override { shell_ = shell; }
  // Recording is not supported on sockets.
  void setRecorder(std::unique_ptr<ConversationRecorder> recorder) override { recorder.reset(); }
  QcfComposer& composer() override {
    // A shell may keep this connection longer than the processor lives, so alive_ is asked before
    // processor_ or transport_ is used.
    if (!alive_.expired()) return transport_.composer();
    // The processor and its socket are gone: what is written is dropped.
    if (!gone_) gone_ = std::make_unique<Ldr_DummyConnection>();
    return gone_->composer();
  }
  QcfTransport* transport() override { return alive_.expired() ? nullptr : &transport_; }
  void control(const std::string& request) override {
    if (!alive_.expired()) processor_->control(request);
  }

 private:
  Ldr_InboundProcessor* processor_;
  std::weak_ptr<char> alive_;
  XmlShell* shell_ = nullptr;
  QcfTransport& transport_;
  std::unique_ptr<Ldr_DummyConnection> gone_;
};

Ldr_InboundProcessor::Ldr_InboundProcessor(Ldr_PinSite& pinSite)
    : reader_(ConversationReader::Routing::kConversation, "Inbound.onRead(): [d0208.1]", [this] { return peerName(); }), pinSite_(pinSite) {}

Ldr_InboundProcessor::~Ldr_InboundProcessor() {
  unbind();
  // From here on the connections still installed on shells take the processor for gone, so
  // destroying the own shell below does not call back into shellGone(). The sender goes before the
  // shell it was made with.
  alive_.reset();
  sender_.reset();
  externalQueue_.reset();
  ownShell_.reset();
  socket_.reset();
}

std::unique_ptr<QcfConnection> Ldr_InboundProcessor::newConnection() {
  QcfTransport* transport = socket_ ? socket_->activeConnectivity() : nullptr;
  if (!transport) return std::make_unique<Ldr_DummyConnection>();
  return std::make_unique<Ldr_InboundConnection>(*this, *transport);
}

void Ldr_InboundProcessor::attach(std::unique_ptr<Ldr_Socket> socket, const Ldr_InboundLimits& limits) {
  limits_ = limits;
  // Both limits count from the accept, so a peer that never sends a byte is timed too.
  acceptedMs_ = lastReceiveMs_ = steadyMs();
  limitBeforeLogin();
  socket_ = std::move(socket);
  socket_->setSite(this);
  ownShell_ = newDefaultXmlShell();
  // The socket has to be stored by now: newConnection() takes the transport from it and would
  // otherwise give a dummy.
  ownShell_->connect(newConnection()).reset();
  sender_ = newServerEntranceProtocolImpl(ownShell_.get(), this, "");
  ownShell_->addRootHandler(sender_->createRootXtagHandler());
}

void Ldr_InboundProcessor::limitBeforeLogin() {
  reader_.setElementLimit(limits_.elementBytesBeforeLogin, "ElementBytesBeforeLogin");
  // The smaller of the two caps applies, with 0 meaning no cap, and the name follows the cap used.
  // With 65536 before login, a binary cap of 0 gives 65536 and one of 1000 gives 1000.
  const std::size_t before = limits_.elementBytesBeforeLogin;
  if (before != 0 && (limits_.binaryBytes == 0 || before < limits_.binaryBytes))
    reader_.setBinaryLimit(limits_.elementBytesBeforeLogin, "ElementBytesBeforeLogin");
  else
    reader_.setBinaryLimit(limits_.binaryBytes, "BinaryBytes");
}

void Ldr_InboundProcessor::limitAfterLogin() {
  reader_.setElementLimit(limits_.elementBytes, "ElementBytes");
  reader_.setBinaryLimit(limits_.binaryBytes, "BinaryBytes");
}

std::string Ldr_InboundProcessor::peerName() const {
  QcfTransport* t = socket_ ? socket_->activeConnectivity() : nullptr;
  return t ? t->peerName() : std::string("(uncon)");
}

std::string Ldr_InboundProcessor::logSource() const {
  const Ldr_InternalSocket* internal = socket_ ? socket_->internalSocket() : nullptr;
  return internal ? internal->logSource() : std::string();
}

std::string Ldr_InboundProcessor::peerAddress() const {
  const std::string peer = peerName();
  // Without a colon rfind() gives npos and the whole text is kept, as for "(uncon)". With the port
  // cut off, a peer that reconnects from another port meets the same back-off.
  return peer.substr(0, peer.rfind(':'));
}

void Ldr_InboundProcessor::check(std::int64_t nowMs) {
  if (closing_) return;
  std::weak_ptr<char> alive = alive_;
  if (deferredLogin_ && nowMs >= deferredUntilMs_) {
    std::string failure;
    try {
      // The move empties deferredLogin_, so the login runs once. It calls login() and not Login(),
      // which would ask for the back-off again.
      login(std::move(deferredLogin_));
    } catch (const AssertionException& e) {
      failure = assertionText(e);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) {
      // As a failure inside the parse would: the connection ends.
      if (alive.expired()) return;
      LOG4CPLUS_ERROR(loaderLogger(), "Inbound login: " << logSafe(failure) << " peer: " << peerName());
      socket_.reset();
      removeSelf();
      return;
    }
    if (alive.expired() || closing_) return;
    // Before the waiting records are parsed: one of them may be a login that is deferred in turn,
    // and the pause it sets must stand.
    if (socket_) socket_->pauseReading(false);
    if (!reader_.resume(ownShell_.get())) {
      if (alive.expired()) return;
      socket_.reset();
      removeSelf();
      return;
    }
    if (alive.expired()) return;
  }
  // Silence counts only while the server reads: a peer that does not take
  // the answers stops the reading, and is then judged by that.
  const Ldr_InternalSocket* internal = socket_ ? socket_->internalSocket() : nullptr;
  const std::int64_t stalledSince = internal ? internal->stalledSinceMs() : 0;
  // With the last bytes at 1000, reading taken up again at 50000 and a limit of 30000, a check at
  // 60000 finds 10000 ms of silence and keeps the connection; the last bytes alone would give
  // 59000 and close it.
  const std::int64_t silentSince = std::max(lastReceiveMs_, internal ? internal->readingSinceMs() : 0);
  std::string limit;
  // Counted from the accept in every case: waiting for a back-off does not stop this clock, and a
  // connection that loses its shell later falls under it again.
  if (!bound() && limits_.loginTimeoutMs > 0 && nowMs - acceptedMs_ > limits_.loginTimeoutMs) {
    // stalledSince is non-zero only if there is an internal socket, so the message may use the
    // pointer.
    limit = "no login within the limit (LoginTimeoutMs) of " + std::to_string(limits_.loginTimeoutMs) + " ms";
  } else if (bound() && limits_.silenceMs > 0 && stalledSince != 0 && nowMs - stalledSince > limits_.silenceMs) {
    limit = "the peer stopped reading: " + std::to_string(internal->pendingBytes()) +
            " bytes of unsent output stayed above the mark of " + std::to_string(internal->sendQueueHigh()) +
            " (SendQueueHighBytes) for the limit (SilenceMs) of " + std::to_string(limits_.silenceMs) + " ms";
  } else if (bound() && limits_.silenceMs > 0 && stalledSince == 0 && nowMs - silentSince > limits_.silenceMs) {
    limit = "silent past the limit (SilenceMs) of " + std::to_string(limits_.silenceMs) + " ms";
  }
  if (limit.empty()) return;
  LOG4CPLUS_ERROR(loaderLogger(), "closing the connection: peer: " << peerName() << ": " << limit);
  socket_.reset();
  removeSelf();
}

void Ldr_InboundProcessor::closeSoon() {
  // Until the queued end runs, this flag makes Login() and check() return at once.
  closing_ = true;
  reader_.pause();
  if (socket_) socket_->pauseReading(true);
  control("server:close");
}

void Ldr_InboundProcessor::unbind() {
  // Done ahead of the test of binding_, because shellGone() clears the binding but leaves this
  // handler registered.
  if (bodyHandler_ && ownShell_) ownShell_->removeRootHandler(bodyHandler_);
  bodyHandler_ = nullptr;
  if (!binding_) return;
  Ldr_Binding* binding = binding_;
  // Cleared before the connection is replaced, so that a shellGone() arriving from the old
  // connection's destructor finds no match and leaves the binding to this method.
  boundShell_ = nullptr;
  XmlShell* shell = nullptr;
  try {
    shell = &pinSite_.shellFor(binding->record().Shell);
  } catch (const AssertionException&) {
    // The shell went meanwhile (already logged); the binding is freed all the same.
  }
  if (shell) {
    // The dummy comes before the event, so whatever the protocols write in reaction to it no
    // longer reaches the peer.
    shell->connect(std::make_unique<Ldr_DummyConnection>()).reset();
    broadcast(*shell, kShellDisconnected);
  }
  // Freed only after the shell has heard of the disconnection, so no new login gets the shell
  // before that.
  binding->busy = false;
  if (binding_ == binding) binding_ = nullptr;
  limitBeforeLogin();
}

void Ldr_InboundProcessor::shellGone(XmlShell& shell) {
  // Connections on the own shell report here as well; their shell is not the bound one and is
  // ignored.
  if (!binding_ || boundShell_ != &shell) return;
  LOG4CPLUS_WARN(loaderLogger(), "Shell " << binding_->record().Shell << " went away; connection unbound: pin: "
                                          << binding_->record().Pin << ", peer: " << peerName());
  // The router stays registered, dropping what comes, until the next login
  // or unbinding: an element of the stream may be half parsed through it.
  binding_->busy = false;
  binding_ = nullptr;
  boundShell_ = nullptr;
}

void Ldr_InboundProcessor::control(const std::string& request) {
  if (request == "server:close") {
    // The end is queued because the request may come from a handler inside this processor's own
    // parse; dispatchPending() carries it out later.
    if (!externalQueue_) externalQueue_ = createExternalQueueInCurrentApartment();
    externalQueue_->schedulePending(this);
  } else if (request == "server:authorized:on") {
    authorized_ = true;
  } else if (request == "server:authorized:off") {
    authorized_ = false;
  } else if (request == "server:authorized:delayed_off") {
    // Takes effect when a login is accepted, which sets authorized_ from this flag and so
    // overrides an "on" or "off" sent while the login was being judged. It stays set for later
    // logins.
    delayedOff_ = true;
  }
}

bool Ldr_InboundProcessor::dispatchPending(Apartment&, CallQueue&) {
  removeSelf();
  return false;
}

void Ldr_InboundProcessor::removeSelf() {
  unbind();
  // Held in a local, so the processor is destroyed only after the server has taken it out of its
  // set.
  std::unique_ptr<Ldr_InboundProcessor> self = pinSite_.removeProcessor(*this);
  self.reset();
}

// The socket attached here was accepted: it neither connects nor listens, so this event and the
// next are errors.
void Ldr_InboundProcessor::onConnected(Ldr_Socket&) { KS_FAIL("0"); }

void Ldr_InboundProcessor::onAccept(Ldr_Socket&, std::unique_ptr<Ldr_Socket>) { KS_FAIL("0"); }

void Ldr_InboundProcessor::onRead(Ldr_Socket&, const char* data, int length) {
  // Any bytes count as a sign of life, even part of a record or one that then fails to parse.
  lastReceiveMs_ = steadyMs();
  std::weak_ptr<char> alive = alive_;
  if (reader_.read(ownShell_.get(), data, length) || alive.expired()) return;
  // The stream cannot be resumed after a failure: the connection ends, and
  // the processor with it, so a peer that keeps failing costs nothing.
  socket_.reset();
  removeSelf();
}

void Ldr_InboundProcessor::onClosed(Ldr_Socket&, bool) { removeSelf(); }

void Ldr_InboundProcessor::Login(std::unique_ptr<SS_LoginRec> rec) {
  if (closing_) return;
  // A time already reached lets the login through at once; a later one keeps it until the first
  // check() at or after that time.
  const std::int64_t at = pinSite_.loginAllowedAt(peerAddress());
  if (at > steadyMs() && !deferredLogin_) {
    // The records behind the login wait with it, in order.
    deferredLogin_ = std::move(rec);
    deferredUntilMs_ = at;
    reader_.pause();
    if (socket_) socket_->pauseReading(true);
    return;
  }
  login(std::move(rec));
}

void Ldr_InboundProcessor::login(std::unique_ptr<SS_LoginRec> rec) {
  // The old binding is freed first, so a second login on the same connection can get the same
  // shell again, even on a pin with a single binding.
  unbind();
  // An unknown pin raises here, which ends the connection without a LoginResult.
  Ldr_InboundPin& pin = pinSite_.bindingsFor(rec->Pin);
  std::unique_ptr<SS_LoginResultRec> result = newSS_LoginResultRec();
  Ldr_Binding* binding = pin.firstFree();
  if (!binding) {
    // A busy pin is not a failed login: it adds nothing to failedLogins_ or to the address's
    // back-off.
    result->Status = 501;
    result->Message = "Specified pin is busy";
  } else {
    // Claimed before any code of the shell runs. Should a later step throw, unbind() finds the
    // claim in binding_ and releases it.
    binding->busy = true;
    binding_ = binding;
    result->Status = 200;
    result->Message = "OK";
    XmlShell& shell = pinSite_.shellFor(binding->record().Shell);
    boundShell_ = &shell;
    std::weak_ptr<char> alive = alive_;
    // Connected before the events, so that the shell's protocols can already write to the peer and
    // send control requests while they judge the login.
    shell.connect(newConnection()).reset();
    broadcast(shell, kShellLoginReceived);
    if (alive.expired()) return;
    std::unique_ptr<QcfShellEvent> authorizing = newQcfShellEvent(kShellAuthorizing);
    if (rec->SS_ConnectionCredsPart) authorizing->setPayload(rec->SS_ConnectionCredsPart->clone());
    // Every protocol is asked (any may veto with a text); the login is
    // accepted only when at least one handled the event and none vetoed, so a
    // shell whose endpoints ignore it takes nobody.
    const bool handled = shell.broadcastEvent(*authorizing);
    if (alive.expired()) return;
    if (!handled || authorizing->hasText()) {
      // The refusing shell loses the connection before the answer goes out. It gets no
      // Disconnected event, as it never got a Connected one.
      shell.disconnect().reset();
      result->Status = 401;
      result->Message = authorizing->hasText() ? authorizing->text() : std::string(kNotAccepted);
      LOG4CPLUS_WARN(loaderLogger(), "Login rejected: pin: " << logSafe(rec->Pin) << ", shell: "
                                                             << binding->record().Shell << ", peer: " << peerName()
                                                             << ", reason: " << logSafe(result->Message));
      binding->busy = false;
      binding_ = nullptr;
      boundShell_ = nullptr;
      // Counts over the whole connection and is not reset by an accepted login, while the server
      // keeps its own account per address. With a limit of 3, the third refusal is still answered
      // and then the connection closes.
      ++failedLogins_;
      pinSite_.loginFailed(peerAddress());
      if (limits_.loginFailures > 0 && failedLogins_ >= limits_.loginFailures) {
        sender_->LoginResult(std::move(result));
        if (alive.expired()) return;
        LOG4CPLUS_ERROR(loaderLogger(), "closing the connection: peer: " << peerName() << ": " << failedLogins_
                                                                         << " failed logins reached the limit of "
                                                                         << limits_.loginFailures
                                                                         << " (LoginFailures)");
        closeSoon();
        return;
      }
    } else {
      // Registered only after acceptance, so no element reaches the shell from a peer it has not
      // admitted.
      bodyHandler_ = ownShell_->addRootHandler(shell.newConversationBodyHandler());
      pinSite_.loginAccepted(peerAddress());
      limitAfterLogin();
      broadcast(shell, kShellConnected);
      if (alive.expired()) return;
      // Set after the last event, so this value and not a request made during the login decides
      // whether acks are answered; later requests can change it.
      authorized_ = !delayedOff_;
    }
  }
  // Reached by an accepted login, a busy pin and a refusal below the limit.
  sender_->LoginResult(std::move(result));
}

void Ldr_InboundProcessor::Sx0Ack(std::unique_ptr<SS_AckRec> rec) {
  // The record goes back to the client as its own answer; without authorization it is dropped
  // silently and the connection stays open.
  if (authorized_) sender_->Sx0Ack(std::move(rec));
}

}  // namespace ks
