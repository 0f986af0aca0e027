#include "rerevuver/startup/LiveViewBootstrap.h"

#include "controlcenter/Handshake.h"
#include "mediafoundation/selection/Mf_DecoderSelection.h"
#include "rerevuver/service/RerEvuverSvc.h"

namespace ks {

void LiveViewBootstrap::registerServices(QcfLoader& loader) {
  registerRerEvuverService(loader);
  if (firstRegistration_.exchange(false)) {
    installMfInterceptors();
    Mf_setParameter("auxAsDefault", "yes");
  }
  // The resource text "vn.handshake.key" and the login's password, kept equal.
  publishHandshakeText();
}

}  // namespace ks
