// Shells: one end of a conversation. A shell routes arriving top-level
// elements to the protocols registered with it, holds the connection its
// outgoing records are composed onto, and relays the connection's events.
// A shell, its connection and its events belong to one apartment's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kscore/records/XtagHandler.h"

namespace ks {

class ConversationRecorder;
class CreateShellRec;
class QcfComposer;
class QcfConnectionConfigRec;
class QcfProtocolBase;
class XmlShell;
// The send side of a network connection; defined by the socket layer.
class QcfTransport;

enum QcfShellEventType : std::int32_t {
  kShellConnected = 0,
  kShellDisconnected = 1,
  kShellAuthorizing = 2,
  kShellSocketClosed = 3,
  kShellConnecting = 4,
  kShellLoginRejected = 5,
  kShellLoginReceived = 6,
  kShellSocketConnected = 7,
  kShellLoginFailed = 8,
};

// A connection-state notification; lives while it is delivered.
class QcfShellEvent {
 public:
  virtual ~QcfShellEvent() = default;
  virtual std::int32_t type() const = 0;
  virtual XtagHandler* payload() const = 0;
  virtual void setPayload(std::unique_ptr<XtagHandler> payload) = 0;
  virtual void setText(const std::string& text) = 0;
  virtual bool hasText() const = 0;
  virtual const std::string& text() const = 0;
  // Raises "shell" when no shell has delivered the event.
  virtual XmlShell& shell() const = 0;
  virtual void setShell(XmlShell* shell) = 0;
};

std::unique_ptr<QcfShellEvent> newQcfShellEvent(std::int32_t type);

// Where one end's outgoing text goes.
class QcfConnection {
 public:
  virtual ~QcfConnection() = default;
  virtual void setShell(XmlShell* shell) = 0;
  // The previous recorder is closed and deleted.
  virtual void setRecorder(std::unique_ptr<ConversationRecorder> recorder) = 0;
  virtual QcfComposer& composer() = 0;
  // The underlying socket connection; null for local connections.
  virtual QcfTransport* transport() { return nullptr; }
  // A request to the connection itself; ignored unless a connection knows it.
  virtual void control(const std::string& /*request*/) {}
};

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

std::unique_ptr<XmlShell> newXmlShell(std::unique_ptr<CreateShellRec> config);
std::unique_ptr<XmlShell> newDefaultXmlShell();
// Writes the conversation to the configuration's OutputFileName ("" drops it).
std::unique_ptr<QcfConnection> newQcfLocalConnection(std::unique_ptr<QcfConnectionConfigRec> config);

}  // namespace ks
