/*
 * Here the control endpoint keeps track of its current execution context, runs text fragments in
 * it, and finds factories, services and endpoints through its service's named-object table.
 * ScopedExecutionContext swaps that context through exchangeContext for the length of a block and
 * swaps it back on exit. Failed lookups are logged and raised, so the references returned are to
 * existing objects.
 */
#include "qcfloader/interpreter/QcfLoaderCtrl.h"

#include "kscore/logging/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "qcfloader/interpreter/ScopedExecutionContext.h"
#include "qcfloader/interpreter/ScriptRunner.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {

// Starts in the service's root scope, so control endpoints of one service share it until a swap.
// Reporting to controlOpened makes the first one primary.
QcfLoaderCtrl::QcfLoaderCtrl(QcfLoaderSvc& service)
    : QcfLoaderCtrl_Base(&service), svc_(service), current_(service.primaryContextRef()) {
  svc_.controlOpened(*this);
}

QcfLoaderCtrl::~QcfLoaderCtrl() {
  lastResTextRid_.clear();
  current_ = {};
}

ExecutionContextRef QcfLoaderCtrl::exchangeContext(ExecutionContextRef next) {
  // After the swap, next holds the former context, and returning it hands that reference to the
  // caller.
  std::swap(current_, next);
  return next;
}

QcfParserCallback* QcfLoaderCtrl::parserCallback() { return current_.get(); }

void QcfLoaderCtrl::executeFragment(const std::string& text, const XtagInfo& origin, XmlShell* shell,
                                    const std::vector<std::int32_t>* elementLines) {
  // The scope is held for the whole fragment: a tag of the fragment may
  // replace the current context, but the fragment keeps parsing in its own.
  ExecutionContextRef scope = current_;
  executeScriptFragment(shell, *scope, text, origin, elementLines);
}

QcfServiceFactory& QcfLoaderCtrl::findServiceFactory(const std::string& className) {
  // The kind prefix keeps names apart: class BasicTest is looked up as "ClassFactory:BasicTest",
  // which cannot collide with "Service:BasicTest".
  QcfServiceFactory* f = svc_.table().findObject<QcfServiceFactory>("ClassFactory:" + className);
  if (!f) KS_FAIL_LOG(loaderLogger(), "factory && \"Undefined CmdServiceFactory\"", "name: " << className);
  return *f;
}

void QcfLoaderCtrl::registerService(const std::string& name, std::unique_ptr<QcfService> service) {
  const std::string key = "Service:" + name;
  if (svc_.table().find(key)) {
    // The service already there may be bound to shells and endpoints, so it
    // stays; the newcomer goes before anything could refer to it.
    service->detach(svc_);
    service.reset();
    KS_FAIL_LOG(loaderLogger(), "prev.get() == 0 && \"Duplicated CmdService\"", "name: " << name);
  }
  svc_.table().replace(key, std::make_unique<VariantAttributeT<QcfService>>(std::move(service)));
}

QcfEndpoint& QcfLoaderCtrl::resolveEndpoint(const EndpointRec& rec) {
  QcfService* service = svc_.table().findObject<QcfService>("Service:" + rec.Service);
  if (!service) KS_FAIL_LOG(loaderLogger(), "service && \"Undefined service\"", rec);
  // The service decides what the endpoint name means; a null result is raised as an undefined
  // endpoint.
  QcfEndpoint* ep = service->openEndpoint(rec.Endpoint);
  if (!ep) KS_FAIL_LOG(loaderLogger(), "ep && \"Undefined endpoint\"", rec);
  return *ep;
}

QcfLoaderCtrl::MacroBody QcfLoaderCtrl::macroBody(const std::string& name) const {
  const DefineMacroRec& m = current_->findMacro(name);
  const std::vector<std::int32_t>* lines = m.elementLines();
  // A null line table becomes an empty vector, so the copy holds no pointer into the stored
  // definition.
  return MacroBody{m.body, m.xtagInfo(), m.Options, lines ? *lines : std::vector<std::int32_t>()};
}

ScopedExecutionContext::ScopedExecutionContext(QcfLoaderCtrl& ctrl, ExecutionContextRef ctx, bool active)
    : ctrl_(ctrl), ctx_(std::move(ctx)), active_(active) {
  // ctx_ is copied rather than moved, so context() stays usable while the endpoint holds its own
  // reference.
  if (active_) previous_ = ctrl_.exchangeContext(ctx_);
}

ScopedExecutionContext::~ScopedExecutionContext() {
  // Nested guards must end in reverse order of creation, or an outer context would be restored too
  // early.
  if (active_) ctrl_.exchangeContext(std::move(previous_));
}

void tagNotAvailable(const char* tag) { LOG4CPLUS_WARN(loaderLogger(), tag << ": not available yet"); }

}  // namespace ks
