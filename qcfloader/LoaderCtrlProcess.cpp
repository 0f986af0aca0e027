// InvokeProcess: the tag, and the process start of the QcfLoader interface.
#include "kscore/KsLog.h"
#include "qcfloader/QcfLoaderCtrl.h"
#include "qcfloader/QcfLoaderSvc.h"

namespace ks {

void QcfLoaderCtrl::InvokeProcess(std::unique_ptr<InvokeProcessRec>) { tagNotAvailable("InvokeProcess"); }

// Starts the process the record describes; false when it did not start.
bool QcfLoaderSvc::invokeProcess(std::unique_ptr<InvokeProcessRec>, QcfProcessInformation&) {
  tagNotAvailable("InvokeProcess");
  return false;
}

}  // namespace ks
