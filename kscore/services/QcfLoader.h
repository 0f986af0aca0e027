// The loader as services and other modules see it: where service factories
// register and through which macros, loader blocks and processes are
// invoked. One per apartment, called on that apartment's thread.
#pragma once

#include <memory>
#include <string>

#include "kscore/services/QcfService.h"

namespace ks {

class InvokeMacroRec;
class InvokeLoaderRec;
class InvokeProcessRec;
struct ProcessArgs;
class ExecutionContext;
class QcfLoaderEx;

// What a started process leaves behind for its starter.
struct QcfProcessInformation {
  int pid = 0;
};

class QcfLoader {
 public:
  virtual ~QcfLoader() = default;
  virtual void registerServiceFactory(const std::string& className, std::unique_ptr<QcfServiceFactory> f) = 0;
  virtual void invokeMacro(std::unique_ptr<InvokeMacroRec> rec) = 0;
  virtual void invokeLoader(std::unique_ptr<InvokeLoaderRec> rec) = 0;
  virtual bool invokeProcess(std::unique_ptr<InvokeProcessRec> rec, QcfProcessInformation& info) = 0;
  // The listener's port, or -1.
  virtual int socketServerPort(const std::string& server, const std::string& listener) = 0;
  // The loader's shared execution context with one reference added for the caller.
  virtual ExecutionContext* primaryContext() = 0;
  virtual QcfLoaderEx* loaderEx() = 0;
  virtual ProcessArgs* processArgs() = 0;
};

}  // namespace ks
