#include "rerevuver/service/RerEvuverSvc.h"

#include "kscore/base/AssertionException.h"
#include "rerevuver/service/RerEvuverEndpoints.h"

namespace ks {

RerEvuverCtrl::RerEvuverCtrl(RerEvuverSvc* service) : RerEvuverCtrl_Base(service), svc_(service) {}

void RerEvuverCtrl::onConversation(std::unique_ptr<NMConversationRec> rec) {
  svc_->conversations().dispatch(std::move(rec));
}

RerEvuverDqCtrl::RerEvuverDqCtrl(RerEvuverSvc* service) : RerEvuverDqCtrl_Base(service) { service->DqCtrl = this; }

RerEvuverSvc::RerEvuverSvc(QcfLoader& loader) : loader_(loader), convs_(registry_, *this, false) {}

RerEvuverSvc::~RerEvuverSvc() { registry_.clear(); }

RerEvuverDriver& RerEvuverSvc::driverEndpoint(const std::string& name) {
  // Every "Driver" endpoint of this service is made by createDriver.
  return static_cast<RerEvuverDriver&>(*findDriver(name, true));
}

std::unique_ptr<RerEvuverCtrl_Base> RerEvuverSvc::createCtrl() { return std::make_unique<RerEvuverCtrl>(this); }
std::unique_ptr<RerEvuverDriver_Base> RerEvuverSvc::createDriver() { return std::make_unique<RerEvuverDriver>(this); }
std::unique_ptr<RerEvuverNMUtil_Base> RerEvuverSvc::createNMUtil() { return std::make_unique<RerEvuverNMUtil>(this); }
std::unique_ptr<RerEvuverDqCtrl_Base> RerEvuverSvc::createDqCtrl() { return std::make_unique<RerEvuverDqCtrl>(this); }

std::unique_ptr<QcfService> RerEvuverServiceFactory::createService(const std::string& className, QcfLoader& loader) {
  if (className != "RerEvuver") KS_FAIL("0 && \"Undefined class\"");
  return std::make_unique<RerEvuverSvc>(loader);
}

void registerRerEvuverService(QcfLoader& loader) {
  loader.registerServiceFactory("RerEvuver", std::make_unique<RerEvuverServiceFactory>());
}

}  // namespace ks
