/*
 * Keeps a service's endpoints in a keyed table and ties the service to one apartment. Endpoints
 * are created on first open and owned by the table, so callers get plain pointers.
 */
#include "kscore/services/QcfServiceBase.h"

#include "kscore/base/AssertionException.h"
#include "kscore/execution/Apartment.h"
#include "kscore/execution/CallQueue.h"
#include "kscore/services/QcfEndpointBase.h"

namespace ks {

QcfServiceBase::QcfServiceBase() = default;

QcfServiceBase::~QcfServiceBase() {
  queue_.reset();
  proxy_.reset();
  mutex_.reset();
  endpoints_.clear();
}

void QcfServiceBase::bindToApartment() {
  // The queue marks the service as bound; later calls keep the first apartment, whichever thread
  // makes them.
  if (queue_) return;
  Apartment& ap = currentApartment();
  queue_ = ap.createCallQueue();
  proxy_ = ap.createProxy(queue_.get());
  mutex_ = newMutex();
}

bool QcfServiceBase::hasPrefix(const std::string& name, const char* prefix) {
  return name.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

void QcfServiceBase::undefinedEndpoint() { KS_FAIL("0 && \"Undefined endpoint\""); }

QcfEndpoint* QcfServiceBase::openTyped(const std::string& prefix, const std::string& name,
                                       const std::function<std::unique_ptr<QcfEndpointCommon>()>& create) {
  // Prefix "In" and name "InMain" give the key "Ep:In:InMain" and the instance "Main".
  const std::string key = "Ep:" + prefix + ":" + name;
  if (QcfEndpointCommon* ep = endpoints_.findObject<QcfEndpointCommon>(key)) return ep;
  std::unique_ptr<QcfEndpointCommon> ep = create();
  // The name must be at least as long as the prefix, or substr throws.
  ep->setIdentity(name, name.substr(prefix.size()));
  // Runs before the endpoint is stored, so if it throws, the table gains no entry.
  ep->onCreated();
  QcfEndpointCommon* raw = ep.get();
  endpoints_.replace(key, std::make_unique<VariantAttributeT<QcfEndpointCommon>>(std::move(ep)));
  return raw;
}

QcfEndpoint* QcfServiceBase::findTyped(const std::string& prefix, const std::string& name, bool mustExist) const {
  QcfEndpointCommon* ep = endpoints_.findObject<QcfEndpointCommon>("Ep:" + prefix + ":" + name);
  // A missing endpoint yields null only when mustExist is false.
  KS_CHECK(ep || !mustExist, "ep && \"Endpoint not found!\"");
  return ep;
}

}  // namespace ks
