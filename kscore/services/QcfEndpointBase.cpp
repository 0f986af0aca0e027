/*
 * Holds the protocol-independent part of an endpoint: scheduling its replay, logging failed calls
 * and tracking its shell.
 */
#include "kscore/services/QcfEndpointBase.h"

#include <exception>

namespace ks {

QcfEndpointCommon::~QcfEndpointCommon() = default;

void QcfEndpointCommon::dispatchPending(QcfProtocolBase*, XtagHandler*) {
  ApartmentProxy* proxy = service_ ? service_->proxy() : nullptr;
  // The proxy is tested first, so an unbound service never leaves the flag set with nothing
  // scheduled.
  if (!proxy || scheduled_.exchange(true)) return;
  try {
    // A proxy belongs to the thread that made it: the caller gets its own.
    std::unique_ptr<ApartmentProxy> mine = proxy->clone();
    mine->schedulePending(this);
  } catch (...) {
    // Without this reset, later calls would wait on a schedule that was never made.
    scheduled_ = false;
    throw;
  }
}

void QcfEndpointCommon::checkNotConnected(const void* outbound) const {
  KS_CHECK(outbound == nullptr, "outbound == 0 && \"Already connected!\"");
}

void QcfEndpointCommon::logFailedCall() const {
  try {
    // Rethrows the exception in flight to sort it by type, so this may be called only from inside
    // a catch block.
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
  // shell_ is a raw pointer; the weak lifetime tells whether it may still be used.
  if (shell_ && !shellAlive_.expired()) shell_->removeProtocol(sendProxy);
}

}  // namespace ks
