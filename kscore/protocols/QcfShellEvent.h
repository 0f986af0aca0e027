// Connection-state notifications a shell relays to its protocols: their
// types and the event object. An event lives while it is delivered, on the
// thread of the shell's apartment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ks {

class XtagHandler;
class XmlShell;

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

}  // namespace ks
