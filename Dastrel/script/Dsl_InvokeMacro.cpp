/*
 * Turns a macro name into an OpenApartment record, opens the apartment through the loader and
 * holds its proxy until the invocation is deleted. The payer must be set before invoke, which
 * takes over the charge, while monitors and invokers come after it because both use the apartment
 * name set there.
 */
#include "Dastrel/script/Dsl_InvokeMacro.h"

#include <atomic>
#include <cstdio>

#include "Dastrel/base/DastrelLog.h"
#include "Dastrel/script/Dsl_InvokeContext.h"
#include "Dastrel/script/Dsl_Invoker.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/ExecutionModel.h"
#include "kscore/base/ProcessContext.h"
#include "platform/com/ClientWork.h"
#include "platform/com/Ledger.h"
#include "platform/text/Utf.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "qcfloader/protocols/QcfLoaderProtocol.gen.h"

namespace ks {
namespace {

// The start-up script, as the new apartment imports it by name.
constexpr char kScriptName[] = "qcf-vnnvr.xml";

// Shared by the whole process and atomic, so concurrent calls draw different numbers; the first is
// 0.
std::atomic<std::uint32_t> g_invocations{0};

std::unique_ptr<PropertyRec> property(const std::string& name, const std::string& value) {
  auto p = newPropertyRec();
  p->Name = name;
  p->Value = value;
  return p;
}

}  // namespace

std::string dslApartmentName(std::uint32_t number) {
  // Needs 12 bytes: 3 for the prefix, 8 digits and the terminator. Number 26 gives "ap.0000001A".
  char name[16];
  std::snprintf(name, sizeof name, "ap.%08X", number);
  return name;
}

// Defined here, where the types the header only forward-declares are complete, as the unique_ptr
// members need.
Dsl_InvokeMacroImpl::Dsl_InvokeMacroImpl() = default;

Dsl_InvokeMacroImpl::~Dsl_InvokeMacroImpl() {
  // Unregisters the monitor first, so the process keeps no pointer to it past this object. The
  // work_ member is declared before proxy_ and so destroyed after it, once the quit below has been
  // requested.
  setMonitor(nullptr);
  if (!proxy_) return;
  if (flags_ & kDslQuitWithoutWait)
    proxy_->quit();
  else
    proxy_->quitAndWait(kDslQuitWaitMs);
}

void Dsl_InvokeMacroImpl::invoke(std::u16string_view macro, std::uint32_t number, win::HWND hwnd,
                                 Dsl_InvokeContext* context, std::uint32_t flags) {
  flags_ = flags;
  apartmentName_ = dslApartmentName(number);
  auto rec = newOpenApartmentRec();
  rec->Name = apartmentName_;
  rec->NoWait = true;
  rec->Body->Property(property("dsl.invoke.apartment.name", apartmentName_));
  rec->Body->Property(property("global.hwnd.activex", std::to_string(hwnd)));
  auto import = newImportRec();
  import->File = kScriptName;
  rec->Body->Import(std::move(import));
  // The properties are copied now, so the context may be cleared or refilled once invoke returns.
  if (context) context->exportProperties(*rec);
  auto invokeMacro = newInvokeMacroRec();
  invokeMacro->Macro = win::utf16ToUtf8(macro);
  rec->Body->InvokeMacro(std::move(invokeMacro));
  LOG4CPLUS_INFO(dastrelLogger(), "invoking " << win::utf16ToUtf8(macro) << " in " << apartmentName_);
  // Known before the apartment runs anything.
  if (payer_) work_ = std::make_unique<com::ClientWork>(apartmentName_, payer_, std::move(*charge_));
  proxy_ = openApartment(std::move(rec), nullptr, nullptr);
}

// Leaves charge_ non-null, which invoke relies on when it dereferences it for a payer. Without a
// payer the charge simply stays here until this object goes.
void Dsl_InvokeMacroImpl::payBy(std::shared_ptr<com::Account> account, com::Charge charge) {
  payer_ = std::move(account);
  charge_ = std::make_unique<com::Charge>(std::move(charge));
}

std::unique_ptr<Dsl_InvokerImpl> Dsl_InvokeMacroImpl::createInvoker() { return newDslInvoker(apartmentName_); }

void Dsl_InvokeMacroImpl::setMonitor(ApartmentMonitor* monitor) {
  // Drops the old registration before the pointer is overwritten; passing null does only this.
  if (monitor_) ProcessContext::instance().unregisterApartmentMonitor(monitor_);
  monitor_ = monitor;
  if (monitor_) ProcessContext::instance().registerApartmentMonitor(apartmentName_, monitor_);
}

std::unique_ptr<Dsl_InvokeMacroImpl> newDslInvokeMacro(std::u16string_view macro, win::HWND hwnd,
                                                       Dsl_InvokeContext* context, std::uint32_t flags,
                                                       std::shared_ptr<com::Account> payer, com::Charge* charge) {
  auto invocation = std::make_unique<Dsl_InvokeMacroImpl>();
  // Empties the caller's charge by moving it; a null pointer becomes an empty Charge.
  invocation->payBy(std::move(payer), charge ? std::move(*charge) : com::Charge());
  invocation->invoke(macro, g_invocations++, hwnd, context, flags);
  return invocation;
}

}  // namespace ks
