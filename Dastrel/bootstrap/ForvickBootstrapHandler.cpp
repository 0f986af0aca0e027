#include "Dastrel/bootstrap/ForvickBootstrapHandler.h"

#include "Dastrel/bootstrap/ScriptResources.h"
#include "controlcenter/Handshake.h"
#include "mediafoundation/selection/Mf_DecoderSelection.h"
#include "rerevuver/service/RerEvuverSvc.h"

namespace ks {

void ForvickBootstrapHandler::registerServices(QcfLoader& loader) {
  registerRerEvuverService(loader);
  if (firstRegistration_.exchange(false)) {
    installMfInterceptors();
    Mf_setParameter("auxAsDefault", "yes");
  }
  // The resource text "vn.handshake.key" and the login's password, kept equal.
  publishHandshakeText();
}

std::unique_ptr<std::string> ForvickBootstrapHandler::loadScriptResource(const std::string& name) {
  const std::optional<std::string_view> bytes = findResource(kScriptResourceType, name);
  if (!bytes) return nullptr;
  return std::make_unique<std::string>(*bytes);
}

}  // namespace ks
