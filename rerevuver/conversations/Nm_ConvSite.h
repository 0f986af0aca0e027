// What a conversation finds through the registry that made it: the other
// conversations by name and the services of the engine around them.
// Implemented by the live-view service and by the event context; called on
// the thread of the registry's apartment.
#pragma once

#include <cstdint>
#include <string>

namespace ks {

namespace com {
class Charge;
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
  // Whether `conv` may keep the decoded pictures of its stream, whose size
  // its recorder decides (the stream's header, then the decoder's first
  // picture): `charge`, the conversation's own, is made what pictures of
  // `width` x `height` cost. Empty when it may; else why not, in a
  // sentence, and the conversation decodes nothing more while its owner
  // closes it. The default keeps any size and charges nothing.
  virtual std::string chargePictures(Nm_Conv& conv, std::int64_t width, std::int64_t height, com::Charge& charge) {
    (void)conv, (void)width, (void)height, (void)charge;
    return {};
  }
};

}  // namespace ks
