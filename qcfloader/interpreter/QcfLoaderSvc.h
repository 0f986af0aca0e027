// The loader service of one apartment: its named-object table (service
// factories, services, shells and the other named objects of the loader
// language, keyed by a kind prefix ending in a colon), its execution
// contexts, and the QcfLoader interface through which other modules reach
// the interpreter. Owned by the apartment thread (or, for the class
// "QcfLoader", by the loader that created it); used only on its apartment's
// thread.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/VariantAttribute.h"
#include "kscore/services/QcfEndpoint.h"
#include "qcfloader/LoaderInterfaces.h"
#include "qcfloader/interpreter/ExecutionContextImpl.h"
#include "qcfloader/protocols/LoaderServices.gen.h"

namespace ks {

class CryptContext;
class Ldr_Shell;
class OpenApartmentRec;
class QcfLoaderCtrl;
struct ProcessArgs;

class QcfLoaderSvc final : public QcfLoaderSvc_Base,
                           public QcfLoader,
                           public LoaderCommons,
                           public Ldr_SocketServerSite,
                           public QcfLoaderEx {
 public:
  // `parent` is the loader that created this one as a service, or null for
  // an apartment's own loader.
  explicit QcfLoaderSvc(QcfLoader* parent = nullptr);
  // The shutdown pass (detach), then the contexts and the table.
  ~QcfLoaderSvc() override;

  // Completes the service for an apartment: inherited scope, built-in
  // factories, the control endpoint "CtrlShell0" on the shell "Loader0" and
  // the bootstrap handler's services. `args` is not owned and may be null.
  void initialize(ProcessArgs* args, const OpenApartmentRec& record, ExecutionContextRef parent);

  // QcfLoader
  void registerServiceFactory(const std::string& className, std::unique_ptr<QcfServiceFactory> f) override;
  // These three raise "PrimaryCtrl" before initialize has opened the
  // primary control endpoint.
  void invokeMacro(std::unique_ptr<InvokeMacroRec> rec) override;
  void invokeLoader(std::unique_ptr<InvokeLoaderRec> rec) override;
  bool invokeProcess(std::unique_ptr<InvokeProcessRec> rec, QcfProcessInformation& info) override;
  int socketServerPort(const std::string& server, const std::string& listener) override;
  ExecutionContext* primaryContext() override;
  QcfLoaderEx* loaderEx() override { return this; }
  ProcessArgs* processArgs() override { return args_; }

  // QcfLoaderEx
  void invokeQcfLoader(std::unique_ptr<InvokeQcfLoaderRec> rec) override;

  // Ldr_SocketServerSite
  XmlShell& shellFor(const std::string& name) override;

  // QcfService
  void detach(QcfLoader& loader) override;

  // The root scope of the apartment, created on first use.
  ExecutionContextRef primaryContextRef();
  const ExecutionContextRef& inheritedContext() const { return inherited_; }
  QcfLoaderCtrl* primaryCtrl() const { return primaryCtrl_; }
  // Called by a control endpoint when it is made; the first one is primary.
  void controlOpened(QcfLoaderCtrl& ctrl);
  // The shell "Loader0" that initialize opened; null before, or once it has
  // been destroyed.
  XmlShell* loaderShell() const { return loaderShellAlive_.expired() ? nullptr : loaderShell_; }
  QcfLoader* parentLoader() const { return parent_; }

  // The named-object table: prefix-keyed, owning.
  VariantAttributeMap& table() { return table_; }
  // Logs and raises "shell && \"Undefined Ldr_Shell\"" for an unknown name.
  Ldr_Shell& findShell(const std::string& name);
  // The calling thread's coding-utility context, remembered on first use.
  CryptContext& cryptContext();

 protected:
  std::unique_ptr<QcfLoaderCtrl_Base> createCtrl() override;

 private:
  QcfLoaderCtrl& requirePrimaryCtrl() const;

  VariantAttributeMap table_;
  QcfLoader* parent_;
  ExecutionContextRef primary_;
  ExecutionContextRef inherited_;
  ProcessArgs* args_ = nullptr;
  QcfLoaderCtrl* primaryCtrl_ = nullptr;
  XmlShell* loaderShell_ = nullptr;
  std::weak_ptr<void> loaderShellAlive_;
  CryptContext* crypt_ = nullptr;
  bool detached_ = false;
};

// Stops the apartments that the table's apartment monitors ("ApMon:"
// entries) watch, in key order: part of the loader's shutdown pass. Its
// body belongs to the apartment monitor.
void stopMonitoredApartments(VariantAttributeMap& table);

}  // namespace ks
