// Socket servers: the tags, and the port look-up of the QcfLoader interface.
#include "qcfloader/QcfLoaderCtrl.h"
#include "qcfloader/QcfLoaderSvc.h"

namespace ks {

void QcfLoaderCtrl::OpenSocketServer(std::unique_ptr<OpenSocketServerRec>) { tagNotAvailable("OpenSocketServer"); }
void QcfLoaderCtrl::ConfigureSocketServer(std::unique_ptr<ConfigureSocketServerRec>) {
  tagNotAvailable("ConfigureSocketServer");
}

// The port of the listener of the server "SocketServer:" + server; -1 when
// there is none (no server is ever stored while OpenSocketServer is not
// available).
int QcfLoaderSvc::socketServerPort(const std::string&, const std::string&) { return -1; }

}  // namespace ks
