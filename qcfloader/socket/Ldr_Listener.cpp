/*
 * Holds one listening socket from construction on and passes each accepted connection, with a
 * reference to itself, to the server's site.
 */
#include "qcfloader/socket/Ldr_Listener.h"

#include "kscore/logging/KsLog.h"

namespace ks {

Ldr_Listener::Ldr_Listener(std::unique_ptr<SS_ListenToRec> rec, Ldr_ListenerSite& site)
    : rec_(std::move(rec)), site_(site) {
  const SS_ConnectionConfigRec& config = site_.connectionConfig();
  socket_ = std::make_unique<Ldr_Socket>(
      this, config.SS_SocketConfigPart ? config.SS_SocketConfigPart->clone() : nullptr);
  socket_->listen(rec_->clone());
}

Ldr_Listener::~Ldr_Listener() { socket_.reset(); }

int Ldr_Listener::port() const {
  const SS_ListenToRec* bound = socket_ ? socket_->listenRecord() : nullptr;
  return bound ? bound->Port : -1;
}

void Ldr_Listener::onConnected(Ldr_Socket&) { KS_FAIL("0"); }

void Ldr_Listener::onAccept(Ldr_Socket&, std::unique_ptr<Ldr_Socket> accepted) {
  // The accepted handle still has this listener as its site; until setSite changes that, data it
  // receives ends in the failing onRead below.
  site_.onAccept(*this, std::move(accepted));
}

void Ldr_Listener::onRead(Ldr_Socket&, const char*, int) { KS_FAIL("0"); }

void Ldr_Listener::onClosed(Ldr_Socket& socket, bool) {
  LOG4CPLUS_WARN(loaderLogger(), "listener " << rec_->Name << " on " << rec_->Address << ":" << rec_->Port
                                             << " closed");
  // Handles accepted here can report their close here too; the comparison keeps such a close from
  // ending the listening.
  if (&socket == socket_.get()) socket_.reset();
}

}  // namespace ks
