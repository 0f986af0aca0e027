// A stack guard that makes an execution context a control endpoint's current
// one while a macro or loader block runs. Used on the endpoint's thread.
#pragma once

#include "qcfloader/interpreter/ExecutionContextImpl.h"

namespace ks {

class QcfLoaderCtrl;

// Makes `ctx` the endpoint's current context for its lifetime (when
// `active`), restoring the previous one on every exit; inactive it only
// keeps the reference. A stack guard on the endpoint's thread.
class ScopedExecutionContext {
 public:
  ScopedExecutionContext(QcfLoaderCtrl& ctrl, ExecutionContextRef ctx, bool active = true);
  ~ScopedExecutionContext();
  ScopedExecutionContext(const ScopedExecutionContext&) = delete;
  ScopedExecutionContext& operator=(const ScopedExecutionContext&) = delete;

  const ExecutionContextRef& context() const { return ctx_; }

 private:
  QcfLoaderCtrl& ctrl_;
  ExecutionContextRef ctx_;
  ExecutionContextRef previous_;
  bool active_;
};

}  // namespace ks
