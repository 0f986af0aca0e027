#include "rerevuver/service/Nm_ExtDrivers.h"

#include "kscore/base/AssertionException.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/drivers/Nm_ExtDriver.h"
#include "rerevuver/drivers/Nm_ExtStream.h"
#include "rerevuver/service/RerEvuverEndpoints.h"
#include "rerevuver/service/RerEvuverSvc.h"

namespace ks {
namespace {

NetVideoDriverProtocol& driverOutbound(RerEvuverSvc& svc, const std::string& driver) {
  return *svc.findExtDriver(driver).endpoint.outbound();
}

}  // namespace

void addNetVideoExternalDriver(RerEvuverSvc& svc, std::unique_ptr<AddNetVideoExternalDriverRec> rec) {
  RerEvuverDriver& endpoint = svc.driverEndpoint(rec->Endpoint);
  svc.addExtDriver(std::make_unique<Nm_ExtDriver>(std::move(rec), endpoint));
}

void updateNetVideoStream(RerEvuverSvc& svc, std::unique_ptr<UpdateNetVideoStreamRec> rec) {
  // Without a camera configuration there is no driver to name; such an
  // update is dropped rather than read through a missing child.
  if (!rec->CameraConfig) {
    LOG4CPLUS_WARN(rerevuverLogger(), "UpdateNetVideoStream without CameraConfig dropped: " << *rec);
    return;
  }
  const std::string driver = rec->CameraConfig->Driver;
  svc.extStream(rec->Name).driverName = driver;
  driverOutbound(svc, driver).UpdateNetVideoStream(std::move(rec));
}

void changeNetVideoSettings(RerEvuverSvc& svc, std::unique_ptr<NVChangeSettingsRec> rec) {
  const std::string driver = svc.extStream(rec->Name).driverName;
  driverOutbound(svc, driver).NVChangeSettings(std::move(rec));
}

void deliverDriverOutput(RerEvuverSvc& svc, std::unique_ptr<NVDriverOutputRec> rec) {
  Nm_ExtStream& stream = svc.extStream(rec->Name);
  stream.deliverOutput(std::move(rec));
}

}  // namespace ks
