// The connection manager behind a client pin: one socket towards the remote
// host at a time, a periodic check that sends the keep-alive, connects when
// there is no socket and closes a link that has gone silent, and the reports
// of all this to its site. Owned by its pin; created, started, used and
// deleted on the thread of the apartment that started it.
#pragma once

#include <cstdint>
#include <memory>

#include "kscore/base/ExecutionModel.h"
#include "qcfloader/socket/Ldr_Socket.h"

namespace ks {

class QcfTransport;

class SocketConnection {
 public:
  virtual ~SocketConnection() = default;
  virtual void start() = 0;
  // The send side of the current socket; null while there is none.
  virtual QcfTransport* activeConnectivity() = 0;
  // Deletes the current socket (a graceful close); it reports nothing more.
  virtual void close() = 0;
  virtual void setLoggedIn(bool loggedIn) = 0;
  // There is a socket and its connect has completed.
  virtual bool connected() const = 0;
  // Why the last connect attempt failed; empty when none has.
  virtual std::string lastConnectError() const { return {}; }
  // While the site hears of a lost connection: why, when the connection
  // itself dropped it for its silence; empty otherwise.
  virtual std::string lossReason() const { return {}; }
};

// What a connection reports. The site may delete the connection's owner
// inside any of these; the connection then touches nothing more.
class SocketConnectionSite {
 public:
  virtual ~SocketConnectionSite() = default;
  // `data` is valid only during the call.
  virtual void onRead(SocketConnection& connection, const char* data, int length) = 0;
  virtual void onConnected(SocketConnection& connection) = 0;
  virtual void onDisconnected(SocketConnection& connection, bool wasLoggedIn) = 0;
  virtual void onConnecting(SocketConnection& /*connection*/) {}
  // A connect attempt failed.
  virtual void onClosed(SocketConnection& /*connection*/) {}
  virtual void keepAlive(SocketConnection& /*connection*/) {}
};

class Ldr_SocketConnection final : public Ldr_SocketSite, public KsTimerCallback, public SocketConnection {
 public:
  // `config` must have a RemoteHost child (checked by start); `site` is not owned.
  Ldr_SocketConnection(std::unique_ptr<SS_ConnectionConfigRec> config, SocketConnectionSite& site);
  ~Ldr_SocketConnection() override;

  // Runs one check at once (its failures are raised), then every check
  // period on a timer of the current apartment.
  void start() override;
  QcfTransport* activeConnectivity() override;
  void close() override;
  void setLoggedIn(bool loggedIn) override { loggedIn_ = loggedIn; }
  bool connected() const override { return socket_ && connected_; }
  std::string lastConnectError() const override { return connectError_; }
  std::string lossReason() const override { return lossReason_; }

  // A timer tick: a check whose failures are logged, so the next tick retries.
  void onTimer(KsTimer& timer) override;

  // Ldr_SocketSite
  void onConnected(Ldr_Socket& socket) override;
  void onAccept(Ldr_Socket& listening, std::unique_ptr<Ldr_Socket> accepted) override;
  void onRead(Ldr_Socket& socket, const char* data, int length) override;
  void onClosed(Ldr_Socket& socket, bool connectFailed) override;
  void onWritten(Ldr_Socket& /*socket*/, int /*bytes*/) override {}

  const SS_ConnectionConfigRec& config() const { return *config_; }
  // The timings in force, after the process-wide settings.
  std::uint32_t checkPeriodMs() const { return checkMs_; }
  std::int64_t silenceLimit() const { return silence_; }

 private:
  void check();
  void setPeriod(std::uint32_t ms);
  // The socket went: checks run at the reconnect period until the next connect.
  void socketGone();

  std::unique_ptr<SS_ConnectionConfigRec> config_;
  SocketConnectionSite& site_;
  std::unique_ptr<Ldr_Socket> socket_;
  std::unique_ptr<KsTimer> timer_;
  // The source its maker logged for (the client that opened a control), or
  // its peer: the connection's reconnects and their sockets go on logging
  // for it long after that call.
  const std::string logSource_;
  bool loggedIn_ = false;
  std::string connectError_;
  std::string lossReason_;
  std::uint64_t lastReceive_ = 0;
  // The socket's connect has completed; until then it cannot have been
  // silent, whatever the connection before it last received.
  bool connected_ = false;
  std::uint32_t checkMs_ = 0;
  std::uint32_t reconnectMs_ = 0;
  std::uint32_t periodMs_ = 0;
  std::int64_t silence_ = 0;
  // Expires with the object: a report may lead the site to delete it.
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace ks
