/*
 * Logs each control's address when it is made and destroyed, so the lines can be paired.
 */
#include "hosts/quillet/CQuillet.h"

#include "hosts/common/HostLog.h"

namespace ks {

CQuillet::CQuillet(com::ModuleLock& module) : hold_(module) {
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " CQuillet()");
}

CQuillet::~CQuillet() {
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " FinalRelease()");
  LOG4CPLUS_INFO(hostLogger(), static_cast<const void*>(this) << " ~CQuillet()");
}

// The argument is not read, so null succeeds too.
com::HRESULT CQuillet::DoCommand(com::BSTR) { return com::S_OK; }

}  // namespace ks
