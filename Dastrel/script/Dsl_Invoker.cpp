/*
 * Gathers variables and macro calls in one record for a named apartment and sends them in a single
 * loader request. The typed setters turn their values into text and end in `setVariable`, which,
 * like `invokeMacro`, adds to the record that `pending` supplies. `send` moves that record out, so
 * calls made afterwards fill a new one.
 */
#include "Dastrel/script/Dsl_Invoker.h"

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/services/QcfLoader.h"
#include "platform/text/Utf.h"
#include "qcfloader/LoaderInterfaces.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "qcfloader/protocols/QcfLoaderProtocol.gen.h"
#include "qcfloader/protocols/ResourceRecords.gen.h"
#include "qcfloader/resources/ResManager.h"

namespace ks {

Dsl_InvokerImpl::Dsl_InvokerImpl(QcfLoader& loader, std::string apartmentName)
    : loader_(loader), apartmentName_(std::move(apartmentName)) {}

// Defaulted here, where the record type is complete: the header only forward-declares it, and
// `unique_ptr` needs the full type to delete it.
Dsl_InvokerImpl::~Dsl_InvokerImpl() = default;

// Makes the record at once, so that the first `send` goes out even when no variable or macro was
// added.
void Dsl_InvokerImpl::init() { pending(); }

ConfigureApartmentRec& Dsl_InvokerImpl::pending() {
  if (!pending_) {
    pending_ = newConfigureApartmentRec();
    pending_->Name = apartmentName_;
  }
  return *pending_;
}

void Dsl_InvokerImpl::send() {
  if (!pending_) return;
  auto invoke = newInvokeQcfLoaderRec();
  invoke->Body->ConfigureApartment(std::move(pending_));
  loader_.loaderEx()->invokeQcfLoader(std::move(invoke));
}

// The value travels as decimal text: -5 is sent as "-5".
void Dsl_InvokerImpl::setIntVariable(const std::string& name, std::int32_t value) {
  setVariable(name, std::to_string(value));
}

void Dsl_InvokerImpl::setVariableText(const std::string& name, const RefTextRec* ref, const std::string& text) {
  setVariable(name, ref ? resManager().refText(*ref) : text);
}

void Dsl_InvokerImpl::setVariableWide(const std::string& name, std::u16string_view value) {
  setVariable(name, win::utf16ToUtf8(value));
}

void Dsl_InvokerImpl::setVariableRes(const std::string& name, const RefTextRec* ref) {
  if (ref) setVariable(name, resManager().refText(*ref));
}

void Dsl_InvokerImpl::setVariable(const std::string& name, const std::string& value) {
  auto v = newVariableRec();
  v->Name = name;
  v->Value = value;
  pending().Body->Variable(std::move(v));
}

void Dsl_InvokerImpl::invokeMacro(const std::string& macro) {
  auto m = newInvokeMacroRec();
  m->Macro = macro;
  pending().Body->InvokeMacro(std::move(m));
}

std::unique_ptr<Dsl_InvokerImpl> newDslInvoker(const std::string& apartmentName) {
  auto invoker = std::make_unique<Dsl_InvokerImpl>(currentLoaderSvc(), apartmentName);
  invoker->init();
  return invoker;
}

}  // namespace ks
