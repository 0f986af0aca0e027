// The client side of one XML-over-TCP connection of a conversation: the
// connection settings, the shell through which the conversation's protocol
// sender writes and hears, and the socket layer's client pin, which
// connects, logs in, keeps the link alive and reconnects by itself.
//
// The shell is made by the first binding, which also lets the subclass
// register its protocol sender on it once; later bindings only replace the
// pin. Part of a conversation; used on its registry's apartment thread.
//
// What a connection holds of a record being read, beyond the conversation's
// own cost, is charged as it grows to the account of the client whose call
// made the conversation (the process's own when none did): a record that
// would pass the account or the server's total closes the connection, as
// one past the settings' caps does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kscore/protocols/XmlShell.h"
#include "platform/com/CallingPeer.h"
#include "platform/com/Ledger.h"
#include "qcfloader/socket/Ldr_OutboundPin.h"

namespace ks {

class Nm_OutboundPin : public OutboundPinSite {
 public:
  Nm_OutboundPin() = default;
  Nm_OutboundPin(const Nm_OutboundPin&) = delete;
  Nm_OutboundPin& operator=(const Nm_OutboundPin&) = delete;
  // The pin first (its socket closes), then the shell, then the settings.
  ~Nm_OutboundPin() override;

  // Made with the record's defaults on first request, then the same object.
  const SS_ConnectionConfigRec& connectionConfig() override;
  // The conversation's shell, whatever pin name is asked for; "shell"
  // before the first binding.
  XmlShell& shellFor(const std::string& pinName) override;
  ConversationReader::HoldCheck newHoldCheck() override;

  // Replaces the connection: the current pin is deleted, the shell made on
  // first use (then bindProtocols), and a new pin started from the record
  // (RemoteHost Address and Port, Login Pin, UserName and Password).
  virtual void bindOutbound(std::unique_ptr<SS_BindOutboundRec> rec);
  // Registers the subclass's protocol sender with the shell; once.
  virtual void bindProtocols() {}

  // Closes the connection and keeps the shell, so a later binding reuses it.
  void closeConnection();
  bool isBound() const { return pin_ != nullptr; }
  // True between the connection's login and its loss.
  bool loggedIn() const { return loggedIn_; }
  XmlShell* shell() const { return shell_.get(); }

 protected:
  // A binding to a recorder: its address and port, the pin "CxClient" and
  // the login's user and password.
  static std::unique_ptr<SS_BindOutboundRec> recorderBinding(const std::string& address, std::int32_t port,
                                                             const std::string& user, const std::string& password);
  // Follows the connection's shell events; false for an event the
  // conversation must not act on. The socket layer announces "disconnected"
  // whenever it replaces the shell's connection, on every attempt, so only
  // a disconnection after a login counts as a lost connection.
  bool noteShellEvent(const QcfShellEvent& event);
  // While a "disconnected" event is delivered: why the pin dropped the
  // connection, when it was for its silence; empty otherwise.
  std::string lossReason() const { return pin_ ? pin_->lossReason() : std::string(); }

 private:
  const std::shared_ptr<com::Account> account_ = com::callingAccount();
  std::unique_ptr<SS_ConnectionConfigRec> config_;
  std::unique_ptr<XmlShell> shell_;
  std::unique_ptr<OutboundPin> pin_;
  bool loggedIn_ = false;
};

}  // namespace ks
