// An external driver registered with the live-view service ("ExtDrv:" +
// Driver): its registration and the driver endpoint it speaks through.
// Owned by the service's registry; used on its thread. The endpoint lives
// as long as the service.
#pragma once

#include <memory>

#include "domainschema/VideoDriver.gen.h"

namespace ks {

class RerEvuverDriver;

class Nm_ExtDriver {
 public:
  Nm_ExtDriver(std::unique_ptr<AddNetVideoExternalDriverRec> record, RerEvuverDriver& endpoint)
      : record(std::move(record)), endpoint(endpoint) {}

  const std::unique_ptr<AddNetVideoExternalDriverRec> record;
  RerEvuverDriver& endpoint;
};

}  // namespace ks
