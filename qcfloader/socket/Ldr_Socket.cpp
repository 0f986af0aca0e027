#include "qcfloader/socket/Ldr_Socket.h"

#include "qcfloader/socket/Ldr_InternalSocket.h"

namespace ks {

Ldr_Socket::Ldr_Socket(Ldr_SocketSite* site, std::unique_ptr<SS_SocketConfigRec> config)
    : site_(site), config_(config ? std::move(config) : newSS_SocketConfigRec()) {}

Ldr_Socket::~Ldr_Socket() {
  if (Ldr_InternalSocket* internal = internal_) {
    internal_ = nullptr;
    internal->detach();
  }
}

void Ldr_Socket::connect(std::unique_ptr<SS_RemoteHostRec> remote) {
  if (Ldr_InternalSocket* old = std::exchange(internal_, nullptr)) old->detach();
  internal_ = Ldr_InternalSocket::connect(this, config_->clone(), std::move(remote));
}

void Ldr_Socket::listen(std::unique_ptr<SS_ListenToRec> listenTo) {
  if (Ldr_InternalSocket* old = std::exchange(internal_, nullptr)) old->detach();
  internal_ = Ldr_InternalSocket::listen(this, config_->clone(), std::move(listenTo));
}

QcfTransport* Ldr_Socket::activeConnectivity() const { return internal_; }

const SS_ListenToRec* Ldr_Socket::listenRecord() const { return internal_ ? internal_->listenRecord() : nullptr; }

void Ldr_Socket::onConnected(Ldr_InternalSocket&) {
  if (site_) site_->onConnected(*this);
}

void Ldr_Socket::onAccept(Ldr_InternalSocket& listening) {
  if (!site_) return;
  auto accepted = std::make_unique<Ldr_Socket>(site_, config_->clone());
  const win::SOCKET sock = win::accept(listening.handle(), nullptr);
  accepted->internal_ = Ldr_InternalSocket::accepted(accepted.get(), config_->clone(), sock);
  site_->onAccept(*this, std::move(accepted));
}

void Ldr_Socket::onRead(Ldr_InternalSocket&, const char* data, int length) {
  if (site_) site_->onRead(*this, data, length);
}

void Ldr_Socket::onClosed(Ldr_InternalSocket&, bool connectFailed) {
  internal_ = nullptr;
  // The site may delete this handle: nothing here is touched afterwards.
  if (site_) site_->onClosed(*this, connectFailed);
}

void Ldr_Socket::onWritten(Ldr_InternalSocket&, int bytes) {
  if (site_) site_->onWritten(*this, bytes);
}

}  // namespace ks
