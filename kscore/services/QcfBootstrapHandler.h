// What the program hands to the process start-up and keeps for the whole
// process: it registers the program's services with every apartment's loader
// and may serve scripts built into the program. Called on each apartment's
// thread in turn.
#pragma once

#include <memory>
#include <string>

namespace ks {

class QcfLoader;
class sharedobj;

class QcfBootstrapHandler {
 public:
  virtual ~QcfBootstrapHandler() = default;
  // Called once in every apartment by its loader service during start-up.
  virtual void registerServices(QcfLoader& loader) = 0;
  // The text of a script served by the program itself, or null to read the file.
  virtual std::unique_ptr<std::string> loadScriptResource(const std::string& name);
  // Releases one reference of the shared object, when one is given.
  virtual bool releaseHook(void* context, sharedobj* object, void* extra);
};

}  // namespace ks
