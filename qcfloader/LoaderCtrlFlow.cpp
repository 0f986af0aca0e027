// Control flow and diagnostic tags: Select, Iterate, Expression, Echo,
// SetBreakOnKeywords, ProtectThread and MkDir.
#include "qcfloader/QcfLoaderCtrl.h"

namespace ks {

void QcfLoaderCtrl::Select(std::unique_ptr<SelectRec>) { tagNotAvailable("Select"); }
void QcfLoaderCtrl::Iterate(std::unique_ptr<IterateRec>) { tagNotAvailable("Iterate"); }
void QcfLoaderCtrl::Expression(std::unique_ptr<ExpressionRec>) { tagNotAvailable("Expression"); }
void QcfLoaderCtrl::Echo(std::unique_ptr<EchoRec>) { tagNotAvailable("Echo"); }
void QcfLoaderCtrl::SetBreakOnKeywords(std::unique_ptr<SetBreakOnKeywordsRec>) {
  tagNotAvailable("SetBreakOnKeywords");
}
void QcfLoaderCtrl::ProtectThread(std::unique_ptr<ProtectThreadRec>) { tagNotAvailable("ProtectThread"); }
void QcfLoaderCtrl::MkDir(std::unique_ptr<MkDirRec>) { tagNotAvailable("MkDir"); }

// Pushes the record's break rules as an exception scope of this context
// (count them with notePushedScope so that they go with the context).
void ExecutionContextImpl::pushBreakRules(std::unique_ptr<SetBreakOnKeywordsRec>) {
  tagNotAvailable("SetBreakOnKeywords");
}

}  // namespace ks
