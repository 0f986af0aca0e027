/*
 * Relays between an owner and an internal socket: connect and listen each install a new one, whose
 * notifications come back here and go on to the site with this handle as the sender. With a null
 * site they are dropped. The handle keeps its config and hands out clones, so it can connect or
 * listen again after a close.
 */
#include "qcfloader/socket/Ldr_Socket.h"

#include "qcfloader/socket/Ldr_InternalSocket.h"

namespace ks {

Ldr_Socket::Ldr_Socket(Ldr_SocketSite* site, std::unique_ptr<SS_SocketConfigRec> config)
    : site_(site), config_(config ? std::move(config) : newSS_SocketConfigRec()) {}

void Ldr_Socket::connect(std::unique_ptr<SS_RemoteHostRec> remote) {
  // Assignment alone would create the new socket while the old one still existed. If creation
  // throws, the handle stays empty.
  internal_.reset();
  internal_ = Ldr_InternalSocket::connect(this, config_->clone(), std::move(remote));
}

void Ldr_Socket::listen(std::unique_ptr<SS_ListenToRec> listenTo) {
  internal_.reset();
  internal_ = Ldr_InternalSocket::listen(this, config_->clone(), std::move(listenTo));
}

QcfTransport* Ldr_Socket::activeConnectivity() const { return internal_.get(); }

void Ldr_Socket::pauseReading(bool paused) {
  if (internal_) internal_->pauseReading(paused);
}

const SS_ListenToRec* Ldr_Socket::listenRecord() const { return internal_ ? internal_->listenRecord() : nullptr; }

void Ldr_Socket::onConnected(Ldr_InternalSocket&) {
  if (site_) site_->onConnected(*this);
}

void Ldr_Socket::onAccept(Ldr_InternalSocket& listening) {
  if (!site_) return;
  const win::SOCKET sock = win::accept(listening.handle(), nullptr);
  if (sock == win::INVALID_SOCKET) {
    // The error code is fetched first thing, before another Winsock call can overwrite it.
    listening.acceptFailed(win::WSAGetLastError());
    return;
  }
  auto accepted = std::make_unique<Ldr_Socket>(site_, config_->clone());
  accepted->internal_ = Ldr_InternalSocket::accepted(accepted.get(), config_->clone(), sock);
  site_->onAccept(*this, std::move(accepted));
}

void Ldr_Socket::onRead(Ldr_InternalSocket&, const char* data, int length) {
  if (site_) site_->onRead(*this, data, length);
}

void Ldr_Socket::onClosed(Ldr_InternalSocket& socket, bool connectFailed) {
  // Copied while the handle still holds the internal socket; after release() activeConnectivity()
  // is null, also for the site inside its onClosed.
  if (connectFailed) connectError_ = socket.connectError();
  // The internal socket goes on its own after its last notification.
  internal_.release();
  // The site may delete this handle: nothing here is touched afterwards.
  if (site_) site_->onClosed(*this, connectFailed);
}

void Ldr_Socket::onWritten(Ldr_InternalSocket&, int bytes) {
  if (site_) site_->onWritten(*this, bytes);
}

}  // namespace ks
