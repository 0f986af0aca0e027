/*
 * Gives protocols their defaults: events go unhandled, and asking for a root handler raises an
 * assertion.
 */
#include "kscore/records/QcfProtocol.h"

namespace ks {

std::unique_ptr<XtagHandler> QcfProtocolBase::createRootXtagHandler() {
  KS_FAIL("0 && \"createRootXtagHandler() unsupported\"");
}

bool QcfProtocolBase::handleEvent(QcfShellEvent&) { return false; }

}  // namespace ks
