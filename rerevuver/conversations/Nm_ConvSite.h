// What a conversation finds through the registry that made it: the other
// conversations by name and the services of the engine around them.
// Implemented by the live-view service and by the event context; called on
// the thread of the registry's apartment.
#pragma once

#include <memory>
#include <string>

namespace ks {

namespace com {
class SharedCharge;
}

class Nm_Apartment;
class Nm_Conv;
class Nm_DeviceGroup;
class Nm_ExtStream;
class QcfLoader;
class RerEvuverDriver;

class Nm_ConvSite {
 public:
  virtual ~Nm_ConvSite() = default;
  // The conversation must exist: a missing one is logged at ERROR and raises
  // "obj && \"Undefined NmConv\"".
  virtual Nm_Conv& findConv(const std::string& name) = 0;
  virtual Nm_Conv* findConvOrNull(const std::string& name) = 0;
  // The external-driver endpoint of that name; raises when there is none.
  virtual RerEvuverDriver& driverEndpoint(const std::string& name) = 0;
  // The external stream of that name, made empty on first use.
  virtual Nm_ExtStream& extStream(const std::string& name) = 0;
  // The loader that created the service, for script properties.
  virtual QcfLoader& context() = 0;
  virtual Nm_DeviceGroup& deviceGroup() = 0;
  // The named apartment "NmAp:" + name, made and started on first use; it
  // lives as long as the registry.
  virtual Nm_Apartment& getApartment(const std::string& name) = 0;
  // What the decoded pictures of `conv` are charged to: the account of
  // whoever made it, which pays wherever its pictures are decoded (on this
  // thread or a worker's). The default charges nobody: a script its user
  // runs.
  virtual std::shared_ptr<com::SharedCharge> newPictureCharge(Nm_Conv& conv);
  // `conv` may not keep its pictures, `why` in a sentence (past its
  // account or the server's total): it decodes nothing more, and the site
  // closes it. Once, on the registry's thread. The default leaves it
  // stopped.
  virtual void picturesRefused(Nm_Conv& conv, const std::string& why) { (void)conv, (void)why; }
};

}  // namespace ks
