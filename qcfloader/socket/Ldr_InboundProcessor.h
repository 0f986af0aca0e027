// The server side of one accepted connection: it parses what the client
// sends on a shell of its own, answers the Login by binding the connection
// to a free loader shell of the pin, and from then on passes the client's
// elements to that shell, whose protocols write back into the same socket.
// Owned by its socket server; used on the server's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kscore/execution/CallQueue.h"
#include "kscore/protocols/XmlShell.h"
#include "qcfloader/socket/ConversationReader.h"
#include "qcfloader/socket/Ldr_OutboundPin.h"
#include "qcfloader/socket/Ldr_Socket.h"

namespace ks {

class Ldr_Binding;
class Ldr_InboundPin;
class Ldr_InboundProcessor;

// What an accepted connection may cost the server before it is closed.
// Times in milliseconds, 0 for none.
struct Ldr_InboundLimits {
  std::size_t elementBytesBeforeLogin = 0;
  std::size_t elementBytes = 0;
  std::size_t binaryBytes = 0;
  std::int64_t loginTimeoutMs = 0;
  std::int64_t silenceMs = 0;
  std::int64_t loginFailures = 0;

  // From the settings; the silence limit falls back to the server's
  // KeepAliveInterval.
  static Ldr_InboundLimits load(const SS_ConnectionConfigRec& config);
};

// What the socket server is to its connections (and, as an OutboundPinSite,
// to its client pins).
class Ldr_PinSite : public OutboundPinSite {
 public:
  // When a login from `address` may be looked at (milliseconds of the
  // steady clock): after a failure from the address, a growing delay.
  virtual std::int64_t loginAllowedAt(const std::string& address) = 0;
  virtual void loginFailed(const std::string& address) = 0;
  virtual void loginAccepted(const std::string& address) = 0;
  // The bindings of the pin name; raises "obj" for a pin without BindInbound.
  virtual Ldr_InboundPin& bindingsFor(const std::string& pin) = 0;
  // Takes the processor out of the server's set and hands it over; null
  // when the set does not hold it.
  virtual std::unique_ptr<Ldr_InboundProcessor> removeProcessor(Ldr_InboundProcessor& processor) = 0;
};

class Ldr_InboundProcessor final : public Ldr_SocketSite, public ServerEntranceProtocol, public ExternalQueue {
 public:
  class Ldr_InboundConnection;

  explicit Ldr_InboundProcessor(Ldr_PinSite& pinSite);
  // Unbinds first, so no bound shell keeps writing into a socket that is gone.
  ~Ldr_InboundProcessor() override;

  // Takes the accepted socket: the processor becomes its site.
  void attach(std::unique_ptr<Ldr_Socket> socket, const Ldr_InboundLimits& limits);
  // Runs what is due at `nowMs` (a deferred login) and closes the
  // connection when it crossed a time limit; may delete the processor.
  void check(std::int64_t nowMs);
  std::weak_ptr<char> lifetime() const { return alive_; }
  // Gives the bound shell back (a dummy connection, then the Disconnected
  // event) and frees its binding; nothing when unbound.
  void unbind();
  // The bound shell is being destroyed: its binding is freed, untold (the
  // shell can no longer hear of it).
  void shellGone(XmlShell& shell);
  // The control texts of an inbound connection; others do nothing.
  void control(const std::string& request);

  bool bound() const { return binding_ != nullptr; }
  bool authorized() const { return authorized_; }
  std::string peerName() const;
  // Whom its lines are about: its socket's source.
  std::string logSource() const;

  // Ldr_SocketSite
  void onConnected(Ldr_Socket& socket) override;
  void onAccept(Ldr_Socket& listening, std::unique_ptr<Ldr_Socket> accepted) override;
  void onRead(Ldr_Socket& socket, const char* data, int length) override;
  void onClosed(Ldr_Socket& socket, bool connectFailed) override;
  void onWritten(Ldr_Socket& /*socket*/, int /*bytes*/) override {}

  // ServerEntranceProtocol: a LoginResult sent to the server has no handler
  // and fails "No delegate", which closes the connection.
  void Login(std::unique_ptr<SS_LoginRec> rec) override;
  void Sx0Ack(std::unique_ptr<SS_AckRec> rec) override;

  // ExternalQueue: the deferred end that "server:close" asked for.
  bool dispatchPending(Apartment& ap, CallQueue& queue) override;

 private:
  std::unique_ptr<QcfConnection> newConnection();
  // Removes this processor from the server and deletes it; nothing may
  // touch the processor afterwards.
  void removeSelf();
  // Looks at the login: binds, asks the shell and answers.
  void login(std::unique_ptr<SS_LoginRec> rec);
  // Stops reading and ends the connection from a message of its own, after
  // what was already written has been sent.
  void closeSoon();
  // The caps of one record before login (nothing may be large then) and
  // after it.
  void limitBeforeLogin();
  void limitAfterLogin();
  // The peer's IP address without the port.
  std::string peerAddress() const;

  ConversationReader reader_;
  std::unique_ptr<Ldr_Socket> socket_;
  std::unique_ptr<XmlShell> ownShell_;
  Ldr_PinSite& pinSite_;
  Ldr_Binding* binding_ = nullptr;
  // Identifies the shell of binding_; never dereferenced.
  const XmlShell* boundShell_ = nullptr;
  bool authorized_ = false;
  bool delayedOff_ = false;
  std::unique_ptr<CallQueueImpl2> externalQueue_;
  std::unique_ptr<ServerEntranceProtocolImpl> sender_;
  // The bound shell's router on the own shell, taken away at unbinding so a
  // later binding never feeds an earlier shell.
  XtagHandler* bodyHandler_ = nullptr;
  Ldr_InboundLimits limits_;
  std::int64_t acceptedMs_ = 0;
  std::int64_t lastReceiveMs_ = 0;
  std::int64_t failedLogins_ = 0;
  bool closing_ = false;
  // A login waiting for its address's back-off; reading stops meanwhile.
  std::unique_ptr<SS_LoginRec> deferredLogin_;
  std::int64_t deferredUntilMs_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace ks
