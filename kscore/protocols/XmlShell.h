// Shells: one end of a conversation. A shell routes arriving top-level
// elements to the protocols registered with it, holds the connection its
// outgoing records are composed onto, and relays the connection's events.
// A shell belongs to one apartment's thread; its owner deletes it there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kscore/protocols/QcfConnection.h"
#include "kscore/protocols/QcfShellEvent.h"
#include "kscore/records/XtagHandler.h"

namespace ks {

class QcfProtocolBase;

class XmlShell {
 public:
  virtual ~XmlShell() = default;
  // Installs `conn` (may be null) and returns the previous connection; a
  // replaced connection is told it is detached, then Disconnected is broadcast.
  virtual std::unique_ptr<QcfConnection> connect(std::unique_ptr<QcfConnection> conn) = 0;
  virtual std::unique_ptr<QcfConnection> disconnect() = 0;
  // Raises "conn.get() && \"Not connected yet\"" when there is none.
  virtual QcfConnection& connection() = 0;
  virtual XtagHandler* addRootHandler(std::unique_ptr<XtagHandler> handler) = 0;
  // Routes the children of a Conversation element.
  virtual std::unique_ptr<XtagHandler> newConversationHandler() = 0;
  // The same for a network stream: an element whose receiver fails is logged
  // and dropped, and the stream goes on with the next.
  virtual std::unique_ptr<XtagHandler> newStreamConversationHandler() = 0;
  // Routes every top-level element; an element whose receiver fails is
  // logged and dropped, as on a stream.
  virtual std::unique_ptr<XtagHandler> newConversationBodyHandler() = 0;
  virtual QcfProtocolBase* addProtocol(QcfProtocolBase* protocol) = 0;
  virtual bool dispatchEvent(QcfShellEvent& event) = 0;
  // Offers the event to every protocol; true when any of them handled it
  // (the server's authorizing step needs every protocol asked and an answer).
  virtual bool broadcastEvent(QcfShellEvent& event) = 0;
  virtual std::int32_t removeRootHandler(XtagHandler* handler) = 0;
  virtual std::int32_t removeProtocol(QcfProtocolBase* protocol) = 0;
  // Expires when the shell is destroyed: lets objects that refer to a shell
  // without owning it (senders, endpoints) tell whether it still exists.
  virtual std::weak_ptr<void> lifetime() const = 0;
};

// A shell with no protocol registered and no connection.
std::unique_ptr<XmlShell> newDefaultXmlShell();

}  // namespace ks
