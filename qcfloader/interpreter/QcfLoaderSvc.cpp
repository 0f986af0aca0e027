/*
 * Each loader service owns a table of named objects and the scopes its control endpoints run in.
 * Initialization settles the scope first, then registers factories, opens the primary control and
 * lets that control open the shell it is connected to. Calls arriving through the QcfLoader
 * interface, such as invokeMacro, are forwarded to the primary control. Shutdown runs detach while
 * the table is still filled, and only then releases contexts and objects.
 */
#include "qcfloader/interpreter/QcfLoaderSvc.h"

#include <vector>

#include "codingutil/CryptContext.h"
#include "kscore/logging/KsLog.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/interpreter/Ldr_Shell.h"
#include "qcfloader/interpreter/QcfSystemServiceFactory.h"

namespace ks {
namespace {

constexpr const char kPrimaryCtrl[] = "PrimaryCtrl";

}  // namespace

QcfLoaderSvc::QcfLoaderSvc(QcfLoader* parent) : parent_(parent) {}

QcfLoaderSvc::~QcfLoaderSvc() {
  // Does nothing if detach has already run, because detached_ is then set.
  detach(*this);
  inherited_ = {};
  primary_ = {};
  // Named objects go in ascending key order; the loader's own control
  // endpoints live in the endpoint table of the service base and go after.
  table_.clear();
}

void QcfLoaderSvc::initialize(ProcessArgs* args, const OpenApartmentRec& record, ExecutionContextRef parent) {
  if (parent) {
    // The clone is kept in inherited_ even when the record does not ask for inherited properties;
    // only the next step makes it the root scope.
    inherited_ = parent->cloneInherited(this);
    parent = {};
  }
  // Must come before the control endpoint is opened: its constructor calls primaryContextRef,
  // which would otherwise create a fresh root.
  if (inherited_ && record.InheritProperties) primary_ = inherited_;
  args_ = args;
  registerServiceFactory("BasicTest", std::make_unique<QcfSystemServiceFactory>());
  registerServiceFactory("ProcessAgent", std::make_unique<QcfSystemServiceFactory>());
  openEndpoint("CtrlShell0");
  if (args_ && args_->bootstrapHandler) args_->bootstrapHandler->registerServices(*this);
  // Raises unless opening the endpoint above has created a control.
  QcfLoaderCtrl& ctrl = requirePrimaryCtrl();
  std::unique_ptr<OpenShellRec_Impl> open = newOpenShellRec();
  if (!open->CreateShell) open->CreateShell.reset(newCreateShellRec());
  open->CreateShell->Name = "Loader0";
  ctrl.OpenShell(std::move(open));
  loaderShell_ = &findShell("Loader0").shell();
  // The raw pointer is paired with the shell's lifetime token, so loaderShell() yields null once
  // the shell is destroyed.
  loaderShellAlive_ = loaderShell_->lifetime();
  ctrl.shellConnect(*loaderShell_, "");
}

std::unique_ptr<QcfLoaderCtrl_Base> QcfLoaderSvc::createCtrl() { return std::make_unique<QcfLoaderCtrl>(*this); }

void QcfLoaderSvc::controlOpened(QcfLoaderCtrl& ctrl) {
  if (!primaryCtrl_) primaryCtrl_ = &ctrl;
}

QcfLoaderCtrl& QcfLoaderSvc::requirePrimaryCtrl() const {
  KS_CHECK(primaryCtrl_, kPrimaryCtrl);
  return *primaryCtrl_;
}

ExecutionContextRef QcfLoaderSvc::primaryContextRef() {
  if (!primary_) primary_ = ExecutionContextImpl::newRoot(this);
  return primary_;
}

void QcfLoaderSvc::registerServiceFactory(const std::string& className, std::unique_ptr<QcfServiceFactory> f) {
  // Registering a class name again replaces the earlier factory, unlike registerService, which
  // rejects duplicates.
  table_.replace("ClassFactory:" + className, std::make_unique<VariantAttributeT<QcfServiceFactory>>(std::move(f)));
}

void QcfLoaderSvc::invokeMacro(std::unique_ptr<InvokeMacroRec> rec) { requirePrimaryCtrl().InvokeMacro(std::move(rec)); }

void QcfLoaderSvc::invokeLoader(std::unique_ptr<InvokeLoaderRec> rec) {
  requirePrimaryCtrl().InvokeLoader(std::move(rec));
}

void QcfLoaderSvc::invokeQcfLoader(std::unique_ptr<InvokeQcfLoaderRec> rec) {
  requirePrimaryCtrl().InvokeQcfLoader(std::move(rec));
}

ExecutionContext* QcfLoaderSvc::primaryContext() {
  // This is the primary control's current context, so during a macro or block it can be that
  // body's scope rather than the root.
  ExecutionContextImpl* ctx = requirePrimaryCtrl().currentContext().get();
  // Counts a reference for the caller, as the returned raw pointer carries none by itself.
  ctx->addRef();
  return ctx;
}

Ldr_Shell& QcfLoaderSvc::findShell(const std::string& name) {
  Ldr_Shell* shell = table_.findObject<Ldr_Shell>("LdrShl:" + name);
  if (!shell) KS_FAIL_LOG(loaderLogger(), "shell && \"Undefined Ldr_Shell\"", name);
  return *shell;
}

XmlShell& QcfLoaderSvc::shellFor(const std::string& name) { return findShell(name).shell(); }

CryptContext& QcfLoaderSvc::cryptContext() {
  if (!crypt_) crypt_ = &ks::cryptContext();
  return *crypt_;
}

// The shutdown pass: socket servers go first, services are told in key
// order, and monitored apartments are stopped. Run once, from the destructor.
void QcfLoaderSvc::detach(QcfLoader& /*loader*/) {
  if (detached_) return;
  // Set before any work, so a nested call during shutdown returns at once.
  detached_ = true;
  table_.erasePrefix("SocketServer:");
  // Collected first: a service may change the table while it detaches.
  std::vector<QcfService*> services;
  for (VariantAttributeRange r = table_.prefixRange("Service:"); r.valid(); r.next()) {
    // Entries whose holder is of another type, or is empty, are skipped.
    if (auto* holder = dynamic_cast<VariantAttributeT<QcfService>*>(r.value()))
      if (holder->value()) services.push_back(holder->value());
  }
  for (QcfService* s : services) s->detach(*this);
  stopMonitoredApartments(table_);
}

}  // namespace ks
