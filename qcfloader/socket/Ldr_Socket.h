// A non-blocking IPv4 TCP socket as its owner holds it: the owner's handle
// (Ldr_Socket) over the internal socket that owns the system socket and its
// notification window. The owner may delete its handle whenever it likes,
// also from inside one of its notifications; the internal socket then closes
// and goes on its own, and the owner hears nothing more. A socket and all its
// notifications belong to the thread that created it; nothing is locked.
#pragma once

#include <memory>

#include "qcfloader/protocols/SocketRecords.gen.h"
#include "qcfloader/socket/Ldr_InternalSocket.h"

namespace ks {

class Ldr_InternalSocket;
class Ldr_Socket;
class QcfTransport;

// What an internal socket tells its handle.
class Ldr_InternalSocketSite {
 public:
  virtual ~Ldr_InternalSocketSite() = default;
  virtual void onConnected(Ldr_InternalSocket& socket) = 0;
  virtual void onAccept(Ldr_InternalSocket& socket) = 0;
  // `data` is valid only during the call.
  virtual void onRead(Ldr_InternalSocket& socket, const char* data, int length) = 0;
  // The last notification; `connectFailed` tells a connect that did not complete.
  virtual void onClosed(Ldr_InternalSocket& socket, bool connectFailed) = 0;
  virtual void onWritten(Ldr_InternalSocket& socket, int bytes) = 0;
};

// What a handle tells its owner.
class Ldr_SocketSite {
 public:
  virtual ~Ldr_SocketSite() = default;
  virtual void onConnected(Ldr_Socket& socket) = 0;
  // `accepted` is a new connection of the listening socket; the site owns it.
  virtual void onAccept(Ldr_Socket& listening, std::unique_ptr<Ldr_Socket> accepted) = 0;
  // `data` is valid only during the call.
  virtual void onRead(Ldr_Socket& socket, const char* data, int length) = 0;
  // The last notification. The site may delete the handle inside it.
  virtual void onClosed(Ldr_Socket& socket, bool connectFailed) = 0;
  virtual void onWritten(Ldr_Socket& socket, int bytes) = 0;
};

// Owned by whoever created it (or, for an accepted connection, by the site
// it was handed to).
class Ldr_Socket final : public Ldr_InternalSocketSite {
 public:
  // `site` is not owned; every internal socket of this handle gets a copy of `config`.
  Ldr_Socket(Ldr_SocketSite* site, std::unique_ptr<SS_SocketConfigRec> config);
  // Detaches and closes the internal socket; no notification follows.
  ~Ldr_Socket() override = default;
  Ldr_Socket(const Ldr_Socket&) = delete;
  Ldr_Socket& operator=(const Ldr_Socket&) = delete;

  // Starts a non-blocking connect to the dotted IPv4 address (names are not
  // resolved). An immediate failure other than "would block" is logged and raised.
  void connect(std::unique_ptr<SS_RemoteHostRec> remote);
  // Binds (trying higher ports with Automatic) and listens; the socket's copy
  // of the record keeps the port actually bound. Failures are raised.
  void listen(std::unique_ptr<SS_ListenToRec> listenTo);

  // Stops (true) or resumes reading; see Ldr_InternalSocket::pauseReading.
  void pauseReading(bool paused);
  // The send side; null once the internal socket has reported its close.
  QcfTransport* activeConnectivity() const;
  // The listening socket's copy of its ListenTo record, or null.
  const SS_ListenToRec* listenRecord() const;
  Ldr_InternalSocket* internalSocket() const { return internal_.get(); }
  // Why the connect failed, kept from the internal socket's last report.
  const std::string& connectError() const { return connectError_; }
  // An accepted connection changes hands: its new owner becomes its site.
  void setSite(Ldr_SocketSite* site) { site_ = site; }

  // Ldr_InternalSocketSite
  void onConnected(Ldr_InternalSocket& socket) override;
  void onAccept(Ldr_InternalSocket& socket) override;
  void onRead(Ldr_InternalSocket& socket, const char* data, int length) override;
  void onClosed(Ldr_InternalSocket& socket, bool connectFailed) override;
  void onWritten(Ldr_InternalSocket& socket, int bytes) override;

  // The internal socket went without a last notification (its thread ended).
  void forgetInternal() { internal_.release(); }

 private:
  Ldr_InternalSocketPtr internal_;
  Ldr_SocketSite* site_;
  std::unique_ptr<SS_SocketConfigRec> config_;
  std::string connectError_;
};

}  // namespace ks
