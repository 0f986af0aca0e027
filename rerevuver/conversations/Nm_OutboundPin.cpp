/*
 * Runs one outbound connection from settings, a shell and a pin, each made when first needed. The
 * pin gets this object as its site; rebinding swaps the pin but keeps the shell and the protocols
 * registered on it.
 */
#include "rerevuver/conversations/Nm_OutboundPin.h"

#include "kscore/base/AssertionException.h"

namespace ks {

Nm_OutboundPin::~Nm_OutboundPin() {
  // Goes first because its site is this object, which hands out the shell and settings released
  // next.
  pin_.reset();
  shell_.reset();
  config_.reset();
}

const SS_ConnectionConfigRec& Nm_OutboundPin::connectionConfig() {
  if (!config_) config_ = newSS_ConnectionConfigRec();
  return *config_;
}

XmlShell& Nm_OutboundPin::shellFor(const std::string&) {
  KS_CHECK(shell_, "shell");
  return *shell_;
}

ConversationReader::HoldCheck Nm_OutboundPin::newHoldCheck() {
  // Each check starts its own charge at zero, and the returned function keeps that charge alive.
  auto charge = std::make_shared<com::Charge>(account_->force(com::Cost{}));
  return [charge](std::size_t held) {
    return charge->resize(com::Cost{static_cast<std::int64_t>(held), 0}, "what the recorder sent of one record");
  };
}

void Nm_OutboundPin::bindOutbound(std::unique_ptr<SS_BindOutboundRec> rec) {
  // The old pin is gone before its successor is created, so two pins never share the shell.
  pin_.reset();
  if (!shell_) {
    shell_ = newDefaultXmlShell();
    // Needs shell_ already set, since a subclass registers its sender on it.
    bindProtocols();
  }
  pin_ = createOutboundPin(std::move(rec), *this);
}

std::unique_ptr<SS_BindOutboundRec> Nm_OutboundPin::recorderBinding(const std::string& address, std::int32_t port,
                                                                   const std::string& user,
                                                                   const std::string& password) {
  std::unique_ptr<SS_BindOutboundRec> bind = newSS_BindOutboundRec();
  bind->SS_RemoteHostPart->Address = address;
  bind->SS_RemoteHostPart->Port = port;
  bind->SS_LoginPart->Pin = "CxClient";
  bind->SS_LoginPart->SS_ConnectionCredsPart->UserName = user;
  bind->SS_LoginPart->SS_ConnectionCredsPart->Password = password;
  return bind;
}

void Nm_OutboundPin::closeConnection() { pin_.reset(); }

bool Nm_OutboundPin::noteShellEvent(const QcfShellEvent& event) {
  switch (event.type()) {
    case kShellConnected:
      loggedIn_ = true;
      return true;
    case kShellDisconnected:
      // Failed attempts before a login return false here; after a login the first disconnection
      // returns true and clears the flag, so repeats return false again.
      if (!loggedIn_) return false;
      loggedIn_ = false;
      return true;
    default:
      return true;
  }
}

}  // namespace ks
