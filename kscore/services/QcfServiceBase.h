// The machinery behind the generated service bases: the table of a
// service's endpoints by kind and name, and the apartment the service binds
// to (its mutex, queue and proxy) for calls from other apartments. A service
// owns its endpoints and lives on its apartment's thread; mutex() and
// proxy() are what other threads use.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kscore/base/ExecutionModel.h"
#include "kscore/base/KsMutex.h"
#include "kscore/base/VariantAttribute.h"
#include "kscore/services/QcfService.h"

namespace ks {

class CallQueueImpl;
class QcfEndpointCommon;

// What every service base has regardless of its endpoint types.
class QcfServiceBase : public QcfService {
 public:
  QcfServiceBase();
  ~QcfServiceBase() override;

  // Binds the service to the calling thread's apartment, once.
  virtual void bindToApartment();
  KsMutex* mutex() const { return mutex_.get(); }
  ApartmentProxy* proxy() const { return proxy_.get(); }

 protected:
  // The endpoint under keyPrefix + name, made by `create` on first use.
  QcfEndpoint* openTyped(const std::string& prefix, const std::string& name,
                         const std::function<std::unique_ptr<QcfEndpointCommon>()>& create);
  QcfEndpoint* findTyped(const std::string& prefix, const std::string& name, bool mustExist) const;
  [[noreturn]] static void undefinedEndpoint();
  static bool hasPrefix(const std::string& name, const char* prefix);

 private:
  VariantAttributeMap endpoints_;
  std::unique_ptr<KsMutex> mutex_;
  std::unique_ptr<CallQueueImpl> queue_;
  std::unique_ptr<ApartmentProxy> proxy_;
};

}  // namespace ks
