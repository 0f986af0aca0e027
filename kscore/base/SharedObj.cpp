#include "kscore/base/SharedObj.h"

#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"

namespace ks {

sharedobj::~sharedobj() {
  KsMutexGuard guard(lock_.get());
  // Raising here would end the process, so the fault is only reported.
  if (!destroyed_.load()) {
    LOG4CPLUS_ERROR(coreLogger(), "destroyed: shared object deleted with count " << count_.load());
  }
}

void sharedobj::addRef() {
  KS_CHECK(!destroyed_.load(), "!destroyed");
  KsMutexGuard guard(lock_.get());
  KS_CHECK(!destroyed_.load(), "!destroyed");
  count_.fetch_add(1);
}

void sharedobj::release() {
  KS_CHECK(!destroyed_.load(), "!destroyed");
  bool last = false;
  {
    KsMutexGuard guard(lock_.get());
    KS_CHECK(!destroyed_.load(), "!destroyed");
    // Without a lock two releasers may race; only the one that takes the
    // count to zero marks and deletes the object.
    if (count_.fetch_sub(1) == 1) {
      destroyed_.store(true);
      last = true;
    }
  }
  if (last) delete this;
}

void sharedobj::releaseQuietly(sharedobj* p) noexcept {
  try {
    releaseShared(p);
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(coreLogger(), assertionText(e));
  }
}

}  // namespace ks
