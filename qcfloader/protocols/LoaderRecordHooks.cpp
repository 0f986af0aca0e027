// Hand-written behaviour of the loader records whose element name or
// attribute list is data rather than schema: the macro-invocation catch-all
// and the expression nodes. Records are used by one thread at a time.
#include <string>
#include <string_view>

#include "qcfloader/protocols/LoaderRecords.gen.h"

namespace ks {

// --- MergedInvokeMacroRec ----------------------------------------------------

void MergedInvokeMacroRec_Impl::beginElement(ParseContext& ctx) {
  macroName = ctx.frame->tag;
  properties.clear();
  MergedInvokeMacroRec::beginElement(ctx);
}

// Every attribute is a parameter of the macro, so none is "undefined".
bool MergedInvokeMacroRec_Impl::setAttribute(ParseContext& ctx, XtagAttrIterator& it) {
  if (MergedInvokeMacroRec::setAttribute(ctx, it)) return true;
  std::unique_ptr<VariableRec_Impl> p = newVariableRec();
  p->Name = it.name();
  const std::string_view value = it.value();
  p->Value.assign(value.data(), value.size());
  properties.append(std::move(p));
  return true;
}

// The parameters are written back as the attributes they were read from, so
// a sent, stored, recorded or logged invocation still names its arguments.
void MergedInvokeMacroRec_Impl::collectAttributes(AttributeCollector& collector) {
  MergedInvokeMacroRec::collectAttributes(collector);
  for (VariableRec* p : properties) {
    if (!p) continue;
    if (collector.maskSecrets() && isSecretName(p->Name))
      collector.add(p->Name.c_str(), "***");
    else
      collector.add(p->Name.c_str(), p->Value.c_str());
  }
}

// --- LoadPropertyRec ------------------------------------------------------------

void LoadPropertyRec_Impl::collectAttributes(AttributeCollector& collector) {
  LoadPropertyRec::collectAttributes(collector);
  if (collector.maskSecrets() && isSecretName(Name)) collector.mask("DefaultValue");
}

void MergedInvokeMacroRec_Impl::reset() {
  MergedInvokeMacroRec::reset();
  macroName.clear();
  properties.clear();
}

// --- ExprRec -----------------------------------------------------------------

// The operation must be known before the attributes, whose meaning it decides.
void ExprRec_Impl::beginElement(ParseContext& ctx) {
  operation = ctx.frame->tag;
  ExprRec::beginElement(ctx);
}

}  // namespace ks
