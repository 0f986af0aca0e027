// The control endpoint of a loader service: the interpreter of the loader
// language. One handler per tag; each takes its record and deletes it when
// done, also when it fails. Every tag runs against the endpoint's current
// execution context, which macro invocations and loader blocks replace for
// the time their bodies run. Owned by its service's endpoint table ("Ep:Ctrl:"
// + name); used only on its apartment's thread (other apartments reach it
// through its synchronized forwarder).
//
// The handlers are grouped by subject, one source file per group, in
// qcfloader/tags/ (above the apartments, timers and services they start):
//   QcfLoaderCtrl.cpp        (here) construction, fragments, endpoint resolution
//   LoaderCtrlContext.cpp    Property, Variable, PropertyFrom, Inherit*, LoadProperty
//   LoaderCtrlMacro.cpp      macros, Import, ExecuteOnce, InvokeLoader, InvokeQcfLoader
//   LoaderCtrlService.cpp    services, shells, Sendto, coding-utility tags
//   LoaderCtrlApartment.cpp  command line, Activate and the apartment tags
//   LoaderCtrlFlow.cpp       Select, Iterate, Expression, Echo, SetBreakOnKeywords,
//                            ProtectThread, MkDir
//   LoaderCtrlTimer.cpp      SetTimer, apartment monitors
//   LoaderCtrlLog.cpp        log appenders and loggers
//   LoaderCtrlRes.cpp        resource texts and language files
//   LoaderCtrlSocket.cpp     socket servers
//   LoaderCtrlProcess.cpp    InvokeProcess
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "qcfloader/LoaderInterfaces.h"
#include "qcfloader/interpreter/ExecutionContextImpl.h"
#include "qcfloader/protocols/LoaderServices.gen.h"

namespace ks {

class BodyCollectingXtagHandler;
class QcfLoaderSvc;
class QcfServiceFactory;
class XmlShell;

class QcfLoaderCtrl : public QcfLoaderCtrl_Base,
                      public LoaderCommons,
                      public ResConfigProtocol,
                      public LoaderCoreProtocol {
 public:
  explicit QcfLoaderCtrl(QcfLoaderSvc& service);
  ~QcfLoaderCtrl() override;

  QcfLoaderSvc& loaderSvc() const { return svc_; }
  const ExecutionContextRef& currentContext() const { return current_; }
  // Installs a new current context and hands back the one it replaces.
  ExecutionContextRef exchangeContext(ExecutionContextRef next);
  // The parser callback of the current context.
  virtual QcfParserCallback* parserCallback();
  // The shell this endpoint is connected to; null when it has none or the
  // shell has been destroyed since.
  XmlShell* connectedShell() const { return shellAlive_.expired() ? nullptr : shell_; }

  // Parses the text on the shell with the current context as token site;
  // every top-level element runs before it returns. `elementLines`: see
  // executeScriptFragment.
  void executeFragment(const std::string& text, const XtagInfo& origin, XmlShell* shell,
                       const std::vector<std::int32_t>* elementLines = nullptr);

  QcfServiceFactory& findServiceFactory(const std::string& className);
  // Stores the service under "Service:" + name. A name already taken keeps
  // the service it has (it may be connected): the new one is deleted and
  // "prev.get() == 0 && \"Duplicated CmdService\"" raised.
  void registerService(const std::string& name, std::unique_ptr<QcfService> service);
  // The endpoint named by the record; it stays owned by its service.
  QcfEndpoint& resolveEndpoint(const EndpointRec& rec);

  // --- Execution contexts (LoaderCtrlContext.cpp)
  void Property(std::unique_ptr<PropertyRec> rec) override;
  void Variable(std::unique_ptr<VariableRec> rec) override;
  void PropertyFrom(std::unique_ptr<PropertyFromRec> rec) override;
  void InheritProperty(std::unique_ptr<InheritPropertyRec> rec) override;
  void InheritVariable(std::unique_ptr<InheritVariableRec> rec) override;
  void LoadProperty(std::unique_ptr<LoadPropertyRec> rec) override;

  // --- Macros and blocks (LoaderCtrlMacro.cpp)
  void DefineMacro(std::unique_ptr<DefineMacroRec> rec) override;
  void InvokeMacro(std::unique_ptr<InvokeMacroRec> rec) override;
  void InheritMacro(std::unique_ptr<InheritMacroRec> rec) override;
  void InheritMacroList(std::unique_ptr<InheritMacroListRec> rec) override;
  void MergedInvokeMacro(std::unique_ptr<MergedInvokeMacroRec> rec) override;
  void InvokeExternalMacro(std::unique_ptr<InvokeExternalMacroRec> rec) override;
  void Import(std::unique_ptr<ImportRec> rec) override;
  void ExecuteOnce(std::unique_ptr<ExecuteOnceRec> rec) override;
  void InvokeLoader(std::unique_ptr<InvokeLoaderRec> rec) override;
  void InvokeQcfLoader(std::unique_ptr<InvokeQcfLoaderRec> rec) override;

  // --- Services, shells and connections (LoaderCtrlService.cpp)
  void CreateService(std::unique_ptr<CreateServiceRec> rec) override;
  void CreateShell(std::unique_ptr<CreateShellRec> rec) override;
  void OpenShell(std::unique_ptr<OpenShellRec> rec) override;
  void ConfigureShell(std::unique_ptr<ConfigureShellRec> rec) override;
  void ShellConnect(std::unique_ptr<ShellConnectRec> rec) override;
  void DirectConnect(std::unique_ptr<DirectConnectRec> rec) override;
  void Sendto(std::unique_ptr<SendtoRec> rec) override;
  void RunCrypt(std::unique_ptr<OpenCryptRec> rec) override;
  void DefineUserCrypt(std::unique_ptr<DefineUserCryptRec> rec) override;
  void CU_SetVariable(std::unique_ptr<CU_SetVariableRec> rec) override;

  // --- Command line and apartments (LoaderCtrlApartment.cpp)
  void ParseProcessCmdLine(std::unique_ptr<ParseProcessCmdLineRec> rec) override;
  void Activate(std::unique_ptr<ActivateRec> rec) override;
  void Deactivate(std::unique_ptr<DeactivateRec> rec) override;
  void SetApartmentReady(std::unique_ptr<SetApartmentReadyRec> rec) override;
  void OpenApartment(std::unique_ptr<OpenApartmentRec> rec) override;
  void ConfigureApartment(std::unique_ptr<ConfigureApartmentRec> rec) override;
  void ApartmentConnect(std::unique_ptr<ApartmentConnectRec> rec) override;
  void WaitApartmentDeactivate(std::unique_ptr<WaitApartmentDeactivateRec> rec) override;
  void IndicateApartmentLifecycle(std::unique_ptr<IndicateApartmentLifecycleRec> rec) override;

  // --- Control flow and diagnostics (LoaderCtrlFlow.cpp)
  void Select(std::unique_ptr<SelectRec> rec) override;
  void Iterate(std::unique_ptr<IterateRec> rec) override;
  void Expression(std::unique_ptr<ExpressionRec> rec) override;
  void Echo(std::unique_ptr<EchoRec> rec) override;
  void SetBreakOnKeywords(std::unique_ptr<SetBreakOnKeywordsRec> rec) override;
  void ProtectThread(std::unique_ptr<ProtectThreadRec> rec) override;
  void MkDir(std::unique_ptr<MkDirRec> rec) override;

  // --- Timers and apartment monitors (LoaderCtrlTimer.cpp)
  void SetTimer(std::unique_ptr<SetTimerRec> rec) override;
  void OpenApartmentMonitor(std::unique_ptr<OpenApartmentMonitorRec> rec) override;
  void ConfigureApartmentMonitor(std::unique_ptr<ConfigureApartmentMonitorRec> rec) override;

  // --- Log configuration (LoaderCtrlLog.cpp)
  void CreateLogFileAppender(std::unique_ptr<CreateLogFileAppenderRec> rec) override;
  void CreateLogConsoleAppender(std::unique_ptr<CreateLogConsoleAppenderRec> rec) override;
  void CreateLogRollingFileAppender(std::unique_ptr<CreateLogRollingFileAppenderRec> rec) override;
  void ConfigureLogAppender(std::unique_ptr<ConfigureLogAppenderRec> rec) override;
  void ConfigureLogger(std::unique_ptr<ConfigureLoggerRec> rec) override;
  void OpenXmlFileAppender(std::unique_ptr<OpenXmlFileAppenderRec> rec) override;
  void OpenXmlAppenderStation(std::unique_ptr<OpenXmlAppenderStationRec> rec) override;

  // --- Resource texts (LoaderCtrlRes.cpp); also the ResConfigProtocol facet
  void ResText(std::unique_ptr<ResTextRec> rec) override;
  void ResGroup(std::unique_ptr<ResGroupRec> rec) override;
  void Translate(std::unique_ptr<ResTextRec> rec) override;
  void SetActiveLocale(std::unique_ptr<SetActiveLocaleRec> rec) override;
  void ExportLanguage(std::unique_ptr<ExportLanguageRec> rec) override;
  void ImportLanguage(std::unique_ptr<ImportLanguageRec> rec) override;

  // --- Socket servers (LoaderCtrlSocket.cpp)
  void OpenSocketServer(std::unique_ptr<OpenSocketServerRec> rec) override;
  void ConfigureSocketServer(std::unique_ptr<ConfigureSocketServerRec> rec) override;

  // --- Processes (LoaderCtrlProcess.cpp)
  void InvokeProcess(std::unique_ptr<InvokeProcessRec> rec) override;

  // The three protocols share QcfProtocolBase operations; the endpoint's are
  // those of its loader protocol.
  using QcfLoaderCtrl_Base::createRootXtagHandler;
  using QcfLoaderCtrl_Base::handleEvent;

 protected:
  // The Rid of the last ResText this endpoint handled (Translate without a
  // Rid lands on it).
  std::string lastResTextRid_;

 private:
  // A macro's body text and where it was defined, copied out of the stored
  // definition so that a redefinition while it runs cannot pull it away.
  struct MacroBody {
    std::string text;
    XtagInfo origin;
    std::string options;
    std::vector<std::int32_t> elementLines;  // empty: not read from a source
  };
  MacroBody macroBody(const std::string& name) const;
  void runBody(const std::string& text, const XtagInfo& origin, const std::vector<std::int32_t>* elementLines);
  // The record's own body, where it was written.
  void runBody(const BodyCollectingXtagHandler& rec);
  void runBody(const MacroBody& macro);

  QcfLoaderSvc& svc_;
  ExecutionContextRef current_;
};

// A not-yet-available tag: logged at WARN "<Tag>: not available yet" on the
// loader's logger; the record is dropped.
void tagNotAvailable(const char* tag);

}  // namespace ks
