/*
 * Connects the live-view endpoints to the state they act on. Control records go to the
 * external-driver functions or to the conversation dispatcher, and a driver's output goes on to
 * its stream. Those functions come back into the service for drivers and streams, which share one
 * registry and are told apart by key prefix. The constructor settles which client pays before any
 * conversation exists, and the destructor empties the registry before other members go. Loaders
 * reach all this through the factory registered at the end.
 */
#include "rerevuver/service/RerEvuverSvc.h"

#include "kscore/base/AssertionException.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/execution/Apartment.h"
#include "platform/com/ClientWork.h"
#include "platform/com/Ledger.h"
#include "platform/com/SharedCharge.h"
#include "rerevuver/apartments/Nm_Apartment.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/drivers/Nm_ExtDriver.h"
#include "rerevuver/service/Nm_ExtDrivers.h"
#include "rerevuver/drivers/Nm_ExtStream.h"
#include "rerevuver/service/RerEvuverEndpoints.h"

namespace ks {

RerEvuverCtrl::RerEvuverCtrl(RerEvuverSvc* service) : RerEvuverCtrl_Base(service), svc_(service) {}

void RerEvuverCtrl::AddNetVideoExternalDriver(std::unique_ptr<AddNetVideoExternalDriverRec> rec) {
  addNetVideoExternalDriver(*svc_, std::move(rec));
}

void RerEvuverCtrl::UpdateNetVideoStream(std::unique_ptr<UpdateNetVideoStreamRec> rec) {
  updateNetVideoStream(*svc_, std::move(rec));
}

void RerEvuverCtrl::NVChangeSettings(std::unique_ptr<NVChangeSettingsRec> rec) {
  changeNetVideoSettings(*svc_, std::move(rec));
}

RerEvuverDriver::RerEvuverDriver(RerEvuverSvc* service) : RerEvuverDriver_Base(service), svc_(service) {}

void RerEvuverDriver::NVDriverOutput(std::unique_ptr<NVDriverOutputRec> rec) {
  deliverDriverOutput(*svc_, std::move(rec));
}

// The record is freed on return; no driver or stream state changes.
void RerEvuverDriver::DeviceInfo(std::unique_ptr<DeviceInfoRec> rec) { LOG4CPLUS_INFO(rerevuverLogger(), *rec); }

void RerEvuverCtrl::onConversation(std::unique_ptr<NMConversationRec> rec) {
  svc_->conversations().dispatch(std::move(rec));
}

RerEvuverDqCtrl::RerEvuverDqCtrl(RerEvuverSvc* service) : RerEvuverDqCtrl_Base(service), svc_(service) {
  // A later DqCtrl endpoint takes the place of an earlier one here, so the last one made is used.
  service->DqCtrl = this;
}

namespace {

// The work of a client that the calling thread's apartment begins (a
// simple console's is its page's client's); none when nobody's.
com::ClientWork::Begun beginWorkOfThisApartment() {
  try {
    return com::ClientWork::begin(currentApartment().name());
  } catch (const AssertionException&) {
    // An empty result leaves account_ null, which the rest of the service reads as nobody's work.
    return {};
  }
}

}  // namespace

RerEvuverSvc::RerEvuverSvc(QcfLoader& loader) : loader_(loader), convs_(registry_, *this, false) {
  // Before any conversation is made: what each keeps is the client's.
  com::ClientWork::Begun work = beginWorkOfThisApartment();
  account_ = std::move(work.account);
  workCharge_ = std::make_unique<com::Charge>(std::move(work.charge));
}

// Each call makes a new charge, but all of them draw on the one account_; the conversation plays
// no part in the choice.
std::shared_ptr<com::SharedCharge> RerEvuverSvc::newPictureCharge(Nm_Conv&) {
  return std::make_shared<com::SharedCharge>(account_);
}

// Only writes the WARN and stops nothing itself. Without an account the line names "process" in
// place of a client.
void RerEvuverSvc::picturesRefused(Nm_Conv& conv, const std::string& why) {
  LOG4CPLUS_WARN(rerevuverLogger(), "the player " << logSafe(conv.name()) << " of the "
                                                  << (account_ ? account_->client() : std::string("process"))
                                                  << " shows nothing more: " << logSafe(why));
}

// Cleared here because registry_ is declared before convs_, account_ and workCharge_: left to
// member destruction, its objects would outlive all three.
RerEvuverSvc::~RerEvuverSvc() { registry_.clear(); }

RerEvuverDriver& RerEvuverSvc::driverEndpoint(const std::string& name) {
  // Every "Driver" endpoint of this service is made by createDriver.
  return static_cast<RerEvuverDriver&>(*findDriver(name, true));
}

// Makes the stream on first use, so "cam1" is stored as "ExtStrm:cam1" and no lookup fails. A
// stream made this way has no driver name yet, which is how a settings change before any update
// comes to be refused.
Nm_ExtStream& RerEvuverSvc::extStream(const std::string& name) {
  const std::string key = "ExtStrm:" + name;
  if (Nm_ExtStream* s = registry_.findObject<Nm_ExtStream>(key)) return *s;
  auto made = std::make_unique<Nm_ExtStream>();
  // Taken before the move, which leaves made null.
  Nm_ExtStream& stream = *made;
  registry_.put(key, std::move(made));
  return stream;
}

Nm_Apartment& RerEvuverSvc::getApartment(const std::string& name) {
  return findOrStartApartment(registry_, name, *this);
}

// Null on a miss lets the caller word its own error, as driverOutbound does with the stream's
// name.
Nm_ExtDriver* RerEvuverSvc::extDriver(const std::string& name) {
  return registry_.findObject<Nm_ExtDriver>("ExtDrv:" + name);
}

Nm_ExtDriver& RerEvuverSvc::findExtDriver(const std::string& name) {
  Nm_ExtDriver* driver = extDriver(name);
  if (!driver) KS_FAIL(("no external driver '" + logSafe(name) + "'").c_str());
  return *driver;
}

void RerEvuverSvc::addExtDriver(std::unique_ptr<Nm_ExtDriver> driver) {
  // Built before the move, since the name lives in the driver's own record. The prefix must match
  // the one extDriver looks up.
  const std::string key = "ExtDrv:" + driver->record->Driver;
  registry_.put(key, std::move(driver));
}

std::unique_ptr<RerEvuverCtrl_Base> RerEvuverSvc::createCtrl() { return std::make_unique<RerEvuverCtrl>(this); }
// driverEndpoint casts to RerEvuverDriver without a check, so this must go on returning that type.
std::unique_ptr<RerEvuverDriver_Base> RerEvuverSvc::createDriver() { return std::make_unique<RerEvuverDriver>(this); }
std::unique_ptr<RerEvuverNMUtil_Base> RerEvuverSvc::createNMUtil() { return std::make_unique<RerEvuverNMUtil>(this); }
std::unique_ptr<RerEvuverDqCtrl_Base> RerEvuverSvc::createDqCtrl() { return std::make_unique<RerEvuverDqCtrl>(this); }

std::unique_ptr<QcfService> RerEvuverServiceFactory::createService(const std::string& className, QcfLoader& loader) {
  if (className != "RerEvuver") KS_FAIL("0 && \"Undefined class\"");
  return std::make_unique<RerEvuverSvc>(loader);
}

void registerRerEvuverService(QcfLoader& loader) {
  // The name must equal the one createService compares with, or each creation would fail.
  loader.registerServiceFactory("RerEvuver", std::make_unique<RerEvuverServiceFactory>());
}

}  // namespace ks
