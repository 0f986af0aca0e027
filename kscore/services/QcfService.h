// A service (made by name through a service factory that a loader
// registers) and the endpoints it opens. Owned by the loader that created
// it and called on that loader's apartment thread.
#pragma once

#include <memory>
#include <string>

#include "kscore/services/QcfEndpoint.h"

namespace ks {

class QcfLoader;

class QcfService {
 public:
  virtual ~QcfService() = default;
  // Created on first use; the service keeps it.
  virtual QcfEndpoint* openEndpoint(const std::string& name) = 0;
  virtual void attach(QcfLoader& /*loader*/) {}
  virtual void detach(QcfLoader& /*loader*/) {}
};

class QcfServiceFactory {
 public:
  virtual ~QcfServiceFactory() = default;
  virtual std::unique_ptr<QcfService> createService(const std::string& className, QcfLoader& loader) = 0;
};

}  // namespace ks
