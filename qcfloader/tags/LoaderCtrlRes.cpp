// Resource texts and language files; also the endpoint's ResConfigProtocol
// facet (ResText, ResGroup, Translate). The table is the process-wide
// resource manager, which locks for itself.
#include "kscore/base/ProcessContext.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/resources/ResConfigHandler.h"
#include "qcfloader/resources/ResManager.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {

void QcfLoaderCtrl::ResText(std::unique_ptr<ResTextRec> rec) {
  if (!rec) return;
  lastResTextRid_ = rec->Rid;
  resManager().addResText(std::move(rec));
}

void QcfLoaderCtrl::ResGroup(std::unique_ptr<ResGroupRec> rec) {
  if (!rec) return;
  ResGroupDispatcher(std::move(rec), static_cast<ResConfigProtocol&>(*this)).run();
}

void QcfLoaderCtrl::Translate(std::unique_ptr<ResTextRec> rec) {
  if (!rec) return;
  resManager().translate(lastResTextRid_, std::move(rec));
}

void QcfLoaderCtrl::SetActiveLocale(std::unique_ptr<SetActiveLocaleRec> rec) {
  if (rec) resManager().setActiveLocale(std::move(rec));
}

void QcfLoaderCtrl::ExportLanguage(std::unique_ptr<ExportLanguageRec> rec) {
  if (rec) resManager().exportLanguage(std::move(rec));
}

void QcfLoaderCtrl::ImportLanguage(std::unique_ptr<ImportLanguageRec> rec) {
  if (!rec) return;
  ProcessArgs* args = svc_.processArgs();
  resManager().importLanguage(std::move(rec), args ? args->bootstrapHandler : nullptr);
}

}  // namespace ks
