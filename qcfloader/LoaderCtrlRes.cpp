// Resource texts and language files; also the endpoint's ResConfigProtocol
// facet (ResText, ResGroup, Translate).
#include "qcfloader/QcfLoaderCtrl.h"

namespace ks {

void QcfLoaderCtrl::ResText(std::unique_ptr<ResTextRec>) { tagNotAvailable("ResText"); }
void QcfLoaderCtrl::ResGroup(std::unique_ptr<ResGroupRec>) { tagNotAvailable("ResGroup"); }
void QcfLoaderCtrl::Translate(std::unique_ptr<ResTextRec>) { tagNotAvailable("Translate"); }
void QcfLoaderCtrl::SetActiveLocale(std::unique_ptr<SetActiveLocaleRec>) { tagNotAvailable("SetActiveLocale"); }
void QcfLoaderCtrl::ExportLanguage(std::unique_ptr<ExportLanguageRec>) { tagNotAvailable("ExportLanguage"); }
void QcfLoaderCtrl::ImportLanguage(std::unique_ptr<ImportLanguageRec>) { tagNotAvailable("ImportLanguage"); }

}  // namespace ks
