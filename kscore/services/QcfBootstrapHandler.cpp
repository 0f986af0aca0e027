/*
 * Default hooks: no built-in script is offered, and releasing a hook drops one reference and
 * returns false.
 */
#include "kscore/services/QcfBootstrapHandler.h"

#include "kscore/base/SharedObj.h"

namespace ks {

std::unique_ptr<std::string> QcfBootstrapHandler::loadScriptResource(const std::string&) { return nullptr; }

bool QcfBootstrapHandler::releaseHook(void*, sharedobj* object, void*) {
  sharedobj::releaseShared(object);
  return false;
}

}  // namespace ks
