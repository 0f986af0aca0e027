#include "rerevuver/service/Nm_ExtDrivers.h"

#include "domainschema/StreamDriver.h"
#include "kscore/base/AssertionException.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/drivers/Nm_ExtDriver.h"
#include "rerevuver/drivers/Nm_ExtStream.h"
#include "rerevuver/service/RerEvuverEndpoints.h"
#include "rerevuver/service/RerEvuverSvc.h"

namespace ks {
namespace {

// What cannot be served fails with the record's tag, the stream it names
// and what was missing, so the line in the log says which request it was.
[[noreturn]] void refuse(const XtagHandler& rec, const std::string& stream, const std::string& why) {
  KS_FAIL((rec.tag() + " for stream '" + logSafe(stream) + "': " + why).c_str());
}

NetVideoDriverProtocol& driverOutbound(RerEvuverSvc& svc, const std::string& driver, const XtagHandler& rec,
                                       const std::string& stream) {
  Nm_ExtDriver* found = svc.extDriver(driver);
  if (!found) {
    // An empty name is what a stream has until an update names its driver.
    refuse(rec, stream, driver.empty() ? std::string("no UpdateNetVideoStream has named its driver")
                                       : "no external driver '" + logSafe(driver) + "'");
  }
  return *found->endpoint.outbound();
}

}  // namespace

void addNetVideoExternalDriver(RerEvuverSvc& svc, std::unique_ptr<AddNetVideoExternalDriverRec> rec) {
  RerEvuverDriver& endpoint = svc.driverEndpoint(rec->Endpoint);
  svc.addExtDriver(std::make_unique<Nm_ExtDriver>(std::move(rec), endpoint));
}

void updateNetVideoStream(RerEvuverSvc& svc, std::unique_ptr<UpdateNetVideoStreamRec> rec) {
  std::string driver;
  try {
    driver = streamDriverOf(*rec);
  } catch (const AssertionException& e) {
    refuse(*rec, rec->Name, e.info().text);
  }
  svc.extStream(rec->Name).driverName = driver;
  NetVideoDriverProtocol& to = driverOutbound(svc, driver, *rec, rec->Name);
  to.UpdateNetVideoStream(std::move(rec));
}

void changeNetVideoSettings(RerEvuverSvc& svc, std::unique_ptr<NVChangeSettingsRec> rec) {
  const std::string driver = svc.extStream(rec->Name).driverName;
  NetVideoDriverProtocol& to = driverOutbound(svc, driver, *rec, rec->Name);
  to.NVChangeSettings(std::move(rec));
}

void deliverDriverOutput(RerEvuverSvc& svc, std::unique_ptr<NVDriverOutputRec> rec) {
  Nm_ExtStream& stream = svc.extStream(rec->Name);
  stream.deliverOutput(std::move(rec));
}

}  // namespace ks
