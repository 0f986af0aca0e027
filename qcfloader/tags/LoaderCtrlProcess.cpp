// InvokeProcess: the tag, and the process start of the QcfLoader interface.
#include "kscore/KsCoreProtocols.gen.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/services/ProcessInvocation.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {

// A one-off start: nothing watches the process afterwards.
void QcfLoaderCtrl::InvokeProcess(std::unique_ptr<InvokeProcessRec> rec) {
  QcfProcessInformation info;
  svc_.invokeProcess(std::move(rec), info);
}

// The information block carries only the id, so the handle is closed here;
// the process runs on and is reaped when it ends, never left a zombie.
bool QcfLoaderSvc::invokeProcess(std::unique_ptr<InvokeProcessRec> rec, QcfProcessInformation& info) {
  if (!rec) return false;
  std::unique_ptr<win::Process> process = startProcess(*rec, *rec);
  if (!process) return false;
  info.pid = static_cast<int>(process->processId());
  return true;
}

}  // namespace ks
