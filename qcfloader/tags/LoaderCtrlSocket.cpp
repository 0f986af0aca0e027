// Socket servers: the tags, and the port look-up of the QcfLoader interface.
#include "kscore/logging/KsLog.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/socket/Ldr_SocketServer.h"

namespace ks {

void QcfLoaderCtrl::OpenSocketServer(std::unique_ptr<OpenSocketServerRec> rec) {
  const std::string key = "SocketServer:" + rec->Name;
  auto server = std::make_unique<Ldr_SocketServer>(std::move(rec), static_cast<Ldr_SocketServerSite&>(svc_));
  // A body element that fails leaves the server unstored (and closed).
  server->open();
  svc_.table().replace(key, std::make_unique<VariantAttributeT<Ldr_SocketServer>>(std::move(server)));
}

void QcfLoaderCtrl::ConfigureSocketServer(std::unique_ptr<ConfigureSocketServerRec> rec) {
  Ldr_SocketServer* server = svc_.table().findObject<Ldr_SocketServer>("SocketServer:" + rec->Name);
  if (!server) KS_FAIL_LOG(loaderLogger(), "obj", rec->Name);
  server->configure(std::move(rec));
}

int QcfLoaderSvc::socketServerPort(const std::string& server, const std::string& listener) {
  const Ldr_SocketServer* s = table_.findObject<Ldr_SocketServer>("SocketServer:" + server);
  return s ? s->listenerPort(listener) : -1;
}

}  // namespace ks
