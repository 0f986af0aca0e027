// A listening socket of a socket server ("Listener:" + name): it hands every
// accepted connection to the server. Owned by the server; used on its thread.
#pragma once

#include <memory>

#include "qcfloader/socket/Ldr_Socket.h"

namespace ks {

class Ldr_Listener;

// What the socket server is to its listeners.
class Ldr_ListenerSite {
 public:
  virtual ~Ldr_ListenerSite() = default;
  virtual const SS_ConnectionConfigRec& connectionConfig() = 0;
  virtual void onAccept(Ldr_Listener& listener, std::unique_ptr<Ldr_Socket> accepted) = 0;
};

class Ldr_Listener final : public Ldr_SocketSite {
 public:
  // Binds and listens at once; the failures of the listening socket are raised.
  Ldr_Listener(std::unique_ptr<SS_ListenToRec> rec, Ldr_ListenerSite& site);
  ~Ldr_Listener() override;

  // The port bound (after an Automatic search), or -1 without a listening socket.
  int port() const;
  const SS_ListenToRec& record() const { return *rec_; }

  // Ldr_SocketSite
  void onConnected(Ldr_Socket& socket) override;
  void onAccept(Ldr_Socket& listening, std::unique_ptr<Ldr_Socket> accepted) override;
  void onRead(Ldr_Socket& socket, const char* data, int length) override;
  void onClosed(Ldr_Socket& socket, bool connectFailed) override;
  void onWritten(Ldr_Socket& /*socket*/, int /*bytes*/) override {}

 private:
  std::unique_ptr<SS_ListenToRec> rec_;
  Ldr_ListenerSite& site_;
  std::unique_ptr<Ldr_Socket> socket_;
};

}  // namespace ks
