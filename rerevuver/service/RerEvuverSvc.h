// The live-view service "RerEvuver": the root of everything the engine
// holds. Its registry keeps the conversations ("NmConv:" + name) beside the
// endpoints of its base ("Ep:Ctrl:" + name ...); it is the conversations'
// site and the Direct3D device group of its thread.
//
// Created by CreateService with the class "RerEvuver", owned by the loader
// that created it and used on that loader's apartment thread; deleting it
// deletes every conversation (in key order, without unlinking).
#pragma once

#include <memory>
#include <string>

#include "kscore/base/VariantAttribute.h"
#include "kscore/services/QcfEndpoint.h"
#include "rerevuver/device/Nm_Device.h"
#include "rerevuver/schema/LiveView.gen.h"
#include "rerevuver/conversations/Nm_ConvRegistry.h"
#include "rerevuver/conversations/Nm_ConvSite.h"

namespace ks {

namespace com {
class Account;
class Charge;
}

class Nm_ExtDriver;
class RerEvuverDqCtrl;

class RerEvuverSvc final : public RerEvuverSvc_Base, public Nm_ConvSite, public Nm_DeviceGroup {
 public:
  // `loader` (not owned) created the service.
  explicit RerEvuverSvc(QcfLoader& loader);
  ~RerEvuverSvc() override;

  // Nm_ConvSite
  Nm_Conv& findConv(const std::string& name) override { return convs_.find(name); }
  Nm_Conv* findConvOrNull(const std::string& name) override { return convs_.findOrNull(name); }
  RerEvuverDriver& driverEndpoint(const std::string& name) override;
  Nm_ExtStream& extStream(const std::string& name) override;
  QcfLoader& context() override { return loader_; }
  Nm_DeviceGroup& deviceGroup() override { return *this; }
  Nm_Apartment& getApartment(const std::string& name) override;
  // A service made in a client's work (a simple console's apartment,
  // ClientWork.h) charges its players' pictures to that client; any other
  // charges nobody. A refused player stops, with a WARN.
  std::shared_ptr<com::SharedCharge> newPictureCharge(Nm_Conv& conv) override;
  void picturesRefused(Nm_Conv& conv, const std::string& why) override;

  Nm_ConvRegistry& conversations() { return convs_; }
  // The external driver registered under the name; null, or for
  // findExtDriver an assertion that names it, when none is.
  Nm_ExtDriver* extDriver(const std::string& name);
  Nm_ExtDriver& findExtDriver(const std::string& name);
  // Under "ExtDrv:" + its Driver, replacing (deleting) an earlier one.
  void addExtDriver(std::unique_ptr<Nm_ExtDriver> driver);

  // The registry itself, for the kinds kept beside the conversations (the
  // IP scans under "Internal-IPScanner:").
  VariantAttributeMap& namedObjects() { return registry_; }

  // Set by the RerEvuverDqCtrl endpoint when it is made; not owned.
  RerEvuverDqCtrl* DqCtrl = nullptr;

 protected:
  std::unique_ptr<RerEvuverCtrl_Base> createCtrl() override;
  std::unique_ptr<RerEvuverDriver_Base> createDriver() override;
  std::unique_ptr<RerEvuverNMUtil_Base> createNMUtil() override;
  std::unique_ptr<RerEvuverDqCtrl_Base> createDqCtrl() override;

 private:
  QcfLoader& loader_;
  VariantAttributeMap registry_;
  Nm_ConvRegistry convs_;
  // The client whose work this is, and what it was charged for it (a
  // simple console's apartment); null when nobody's.
  std::shared_ptr<com::Account> account_;
  std::unique_ptr<com::Charge> workCharge_;
};

class RerEvuverServiceFactory final : public QcfServiceFactory {
 public:
  // "RerEvuver" exactly; any other class raises "0 && \"Undefined class\"".
  std::unique_ptr<QcfService> createService(const std::string& className, QcfLoader& loader) override;
};

// Registers the factory under "RerEvuver" with the loader.
void registerRerEvuverService(QcfLoader& loader);

}  // namespace ks
