// Client pins: the client end of a conversation over TCP. A pin binds a shell
// to a socket connection towards one remote address, logs in with a pin name
// and credentials, keeps the link alive, notices silence and reconnects for
// as long as it exists. The protocols registered with the shell then talk to
// the peer as if it were local.
//
// A pin is created, used and deleted on the thread of one apartment; its
// owner deletes it to end the link.
#pragma once

#include <memory>
#include <string>

#include "qcfloader/protocols/SocketRecords.gen.h"
#include "qcfloader/socket/ConversationReader.h"

namespace ks {

class XmlShell;

class OutboundPin {
 public:
  virtual ~OutboundPin() = default;
  virtual void start() = 0;
  // While the shell hears of a lost connection ("disconnected"): why, when
  // the pin dropped it for its silence ("nothing received for N s");
  // empty otherwise.
  virtual std::string lossReason() const { return {}; }
};

// What the creator of a pin provides. Called on the pin's thread.
class OutboundPinSite {
 public:
  virtual ~OutboundPinSite() = default;
  // The connection settings the pin copies (CheckInterval, KeepAliveInterval ...).
  virtual const SS_ConnectionConfigRec& connectionConfig() = 0;
  // The shell the pin named `name` talks through; it must outlive the pin.
  virtual XmlShell& shellFor(const std::string& name) = 0;
  // What judges how much the pin's next connection may hold of a record
  // being read, for that connection alone; none: the settings' caps only.
  virtual ConversationReader::HoldCheck newHoldCheck() { return nullptr; }
};

// Creates a pin for the record (Address, Port, Pin, UserName, Password ...,
// Name) and starts it: the first connect attempt begins at once. Failures
// of that first attempt are raised. The shell sees the events 1, 4, then 1,
// 7 once the TCP connection is up, then 0 (logged in), 5 (401) or 8 (other
// answers), 3 for a failed connect, 1 for a lost link.
std::unique_ptr<OutboundPin> createOutboundPin(std::unique_ptr<SS_BindOutboundRec> rec, OutboundPinSite& site);

}  // namespace ks
