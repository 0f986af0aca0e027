/*
 * Gives endpoints and services their common machinery: scheduling of pending calls, the tie to a
 * shell, and a table of endpoints by name. bindToApartment() takes a queue and a proxy from the
 * current apartment; dispatchPending() does nothing while there is no proxy. openTyped() creates
 * an endpoint on the first request and returns the same one afterwards.
 */
#include "kscore/protocols/QcfEndpointBase.h"

#include <exception>

#include "kscore/execution/Apartment.h"
#include "kscore/execution/CallQueue.h"

namespace ks {

QcfEndpointCommon::~QcfEndpointCommon() = default;

void QcfEndpointCommon::dispatchPending(QcfProtocolBase*, XtagHandler*) {
  ApartmentProxy* proxy = service_ ? service_->proxy() : nullptr;
  // The exchange lets one caller through: of three calls in a row, the first schedules and the
  // other two return while the flag is still set. Without a proxy the flag stays untouched.
  if (!proxy || scheduled_.exchange(true)) return;
  try {
    // A proxy belongs to the thread that made it: the caller gets its own.
    std::unique_ptr<ApartmentProxy> mine = proxy->clone();
    mine->schedulePending(this);
  } catch (...) {
    // Left set, the flag would turn away later calls although nothing was scheduled.
    scheduled_ = false;
    throw;
  }
}

void QcfEndpointCommon::checkNotConnected(const void* outbound) const {
  KS_CHECK(outbound == nullptr, "outbound == 0 && \"Already connected!\"");
}

void QcfEndpointCommon::logFailedCall() const {
  try {
    // Rethrows the exception being handled, so this may be called only while one is current, as
    // inside a catch block.
    throw;
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(coreLogger(), "endpoint " << name_ << ": a delivered call failed: " << assertionText(e));
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(coreLogger(), "endpoint " << name_ << ": a delivered call failed: " << e.what());
  }
}

void QcfEndpointCommon::rememberShell(XmlShell& shell, const std::string& bindingName) {
  shell_ = &shell;
  shellAlive_ = shell.lifetime();
  bindingName_ = bindingName;
}

void QcfEndpointCommon::detachFromShell(QcfProtocolBase* sendProxy) {
  if (shell_ && !shellAlive_.expired()) shell_->removeProtocol(sendProxy);
}

QcfServiceBase::QcfServiceBase() = default;

QcfServiceBase::~QcfServiceBase() {
  queue_.reset();
  proxy_.reset();
  mutex_.reset();
  endpoints_.clear();
}

void QcfServiceBase::bindToApartment() {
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
  const std::string key = "Ep:" + prefix + ":" + name;
  if (QcfEndpointCommon* ep = endpoints_.findObject<QcfEndpointCommon>(key)) return ep;
  std::unique_ptr<QcfEndpointCommon> ep = create();
  // With prefix "Feed" and name "FeedA" the second argument is "A"; a name shorter than its prefix
  // makes substr throw.
  ep->setIdentity(name, name.substr(prefix.size()));
  ep->onCreated();
  QcfEndpointCommon* raw = ep.get();
  // Stored only after onCreated() has returned, so an endpoint whose set-up throws is freed and
  // never found.
  endpoints_.replace(key, std::make_unique<VariantAttributeT<QcfEndpointCommon>>(std::move(ep)));
  return raw;
}

QcfEndpoint* QcfServiceBase::findTyped(const std::string& prefix, const std::string& name, bool mustExist) const {
  QcfEndpointCommon* ep = endpoints_.findObject<QcfEndpointCommon>("Ep:" + prefix + ":" + name);
  KS_CHECK(ep || !mustExist, "ep && \"Endpoint not found!\"");
  return ep;
}

}  // namespace ks
