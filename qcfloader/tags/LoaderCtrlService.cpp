// Services, shells, endpoint connections, Sendto and the coding-utility tags.
#include "codingutil/CryptContext.h"
#include "kscore/logging/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/interpreter/ScriptRunner.h"
#include "qcfloader/interpreter/Ldr_Shell.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {

void QcfLoaderCtrl::CreateService(std::unique_ptr<CreateServiceRec> rec) {
  QcfServiceFactory& factory = findServiceFactory(rec->Class);
  std::unique_ptr<QcfService> service = factory.createService(rec->Class, svc_);
  // Attached before it is registered, so a service whose attach raises never becomes reachable by
  // name.
  service->attach(svc_);
  registerService(rec->Name, std::move(service));
  LOG4CPLUS_DEBUG(loaderLogger(), *rec);
}

// Wraps the record in an OpenShell record, so both tags share one path for naming, replacing and
// the check for a busy shell.
void QcfLoaderCtrl::CreateShell(std::unique_ptr<CreateShellRec> rec) {
  std::unique_ptr<OpenShellRec> open = newOpenShellRec();
  open->CreateShell.reset(std::move(rec));
  OpenShell(std::move(open));
}

void QcfLoaderCtrl::OpenShell(std::unique_ptr<OpenShellRec> rec) {
  // Copied out now because the record is moved into the shell below. Without a CreateShell child
  // the name is empty and the key is just "LdrShl:".
  const std::string name = rec->CreateShell ? rec->CreateShell->Name : std::string();
  const std::string key = "LdrShl:" + name;
  Ldr_Shell* old = svc_.table().findObject<Ldr_Shell>(key);
  if (old && rec->NoReplace) return;
  // A shell whose own text is being parsed cannot go away under its parser.
  if (old && isShellExecuting(&old->shell()))
    KS_FAIL_LOG(loaderLogger(), "!busy && \"Cannot replace a shell that is executing a fragment\"", *rec);
  // Built and initialised before the table is touched: if either step raises, the shell stored
  // under the key stays in place.
  auto shell = std::make_unique<Ldr_Shell>(std::move(rec), *this);
  shell->init();
  svc_.table().replace(key, std::make_unique<VariantAttributeT<Ldr_Shell>>(std::move(shell)));
}

void QcfLoaderCtrl::ConfigureShell(std::unique_ptr<ConfigureShellRec> rec) {
  // Name wins when both are given; Shell is only the fallback.
  const std::string name = rec->Name.empty() ? rec->Shell : rec->Name;
  if (name.empty())
    KS_FAIL_LOG(loaderLogger(),
                "Name.length()>0 && \"Either @Name or @Shell must be specified for <ConfigureShell>\"", *rec);
  svc_.findShell(name).configure(std::move(rec));
}

void QcfLoaderCtrl::ShellConnect(std::unique_ptr<ShellConnectRec> rec) {
  XmlShell& shell = svc_.shellFor(rec->Shell);
  // Endpoints are connected one by one, so if one cannot be resolved, those before it stay
  // connected.
  for (EndpointRec* ep : rec->EndpointList)
    if (ep) resolveEndpoint(*ep).shellConnect(shell, rec->Prefix);
}

void QcfLoaderCtrl::DirectConnect(std::unique_ptr<DirectConnectRec> rec) {
  if (rec->EndpointList.size() < 2 || !rec->EndpointList[0] || !rec->EndpointList[1])
    KS_FAIL_LOG(loaderLogger(), "EndpointList.size() >= 2 && \"DirectConnect needs two endpoints\"", *rec);
  // Both ends are resolved before either is connected, so a bad second endpoint leaves the first
  // untouched. Entries after the second are ignored.
  QcfEndpoint& first = resolveEndpoint(*rec->EndpointList[0]);
  QcfEndpoint& second = resolveEndpoint(*rec->EndpointList[1]);
  first.directConnect(second);
}

// Runs the body on the shell that the record selects, where runBody would use the connected one.
// The scope does not change.
void QcfLoaderCtrl::Sendto(std::unique_ptr<SendtoRec> rec) {
  XmlShell& shell = svc_.shellFor(rec->Shell);
  executeFragment(rec->body, rec->xtagInfo(), &shell, rec->elementLines());
}

void QcfLoaderCtrl::RunCrypt(std::unique_ptr<OpenCryptRec> rec) {
  svc_.cryptContext().ctrlProtocol().RunCrypt(std::move(rec));
}

void QcfLoaderCtrl::DefineUserCrypt(std::unique_ptr<DefineUserCryptRec> rec) {
  svc_.cryptContext().ctrlProtocol().DefineUserCrypt(std::move(rec));
}

void QcfLoaderCtrl::CU_SetVariable(std::unique_ptr<CU_SetVariableRec> rec) {
  svc_.cryptContext().ctrlProtocol().CU_SetVariable(std::move(rec));
}

}  // namespace ks
