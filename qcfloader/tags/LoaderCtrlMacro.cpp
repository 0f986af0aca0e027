// Macros, imports and loader blocks.
#include <sstream>
#include <vector>

#include "kscore/logging/KsLog.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/execution/Apartment.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/interpreter/ScopedExecutionContext.h"
#include "qcfloader/interpreter/ScriptRunner.h"
#include "qcfloader/logging/LoaderLog.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {
namespace {

// Names separated by any character of `delimiters`; no empty names.
std::vector<std::string> splitMacroList(const std::string& list, const std::string& delimiters) {
  // With the delimiters ", " the list "a, b" gives "a" from 0 to 1, then an empty piece at 2 that
  // is dropped, then "b" from 3.
  std::vector<std::string> names;
  if (delimiters.empty()) {
    if (!list.empty()) names.push_back(list);
    return names;
  }
  std::string::size_type at = 0;
  while (at < list.size()) {
    const std::string::size_type end = list.find_first_of(delimiters, at);
    const std::string::size_type stop = end == std::string::npos ? list.size() : end;
    if (stop > at) names.push_back(list.substr(at, stop - at));
    // Steps on from stop, not from end: npos + 1 would wrap to 0 and the loop would begin again.
    at = stop + 1;
  }
  return names;
}

// A macro that invokes or inherits itself, or a script that imports itself,
// would otherwise recurse until the stack runs out: every level holds a
// parser. Legitimate scripts nest a handful of levels.
constexpr int kMaxNesting = 200;
// The limit is spelled out in the text, so change it together with kMaxNesting.
constexpr const char kTooDeep[] = "nesting < 200 && \"Macros or imports nested too deeply\"";
// Counts the levels open on this thread. Macros and imports share the count, so a macro and a file
// that call each other are bounded too.
thread_local int t_nesting = 0;

class Nesting {
 public:
  Nesting(const char* kind, const std::string& name) {
    // The check must come before the increment: when a constructor raises, its destructor does not
    // run, and a level already counted would never be given back. The 200th level still passes,
    // the next one raises.
    if (t_nesting >= kMaxNesting) KS_FAIL_LOG(loaderLogger(), kTooDeep, kind << " " << name);
    ++t_nesting;
  }
  ~Nesting() { --t_nesting; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
};

}  // namespace

// Runs the text on the connected shell. Without a '<' there is no element in it, so no parser is
// started and plain text has no effect. The line table may be null.
void QcfLoaderCtrl::runBody(const std::string& text, const XtagInfo& origin,
                            const std::vector<std::int32_t>* elementLines) {
  // Most invocations carry no body of their own.
  if (text.find('<') == std::string::npos) return;
  executeFragment(text, origin, connectedShell(), elementLines);
}

void QcfLoaderCtrl::runBody(const BodyCollectingXtagHandler& rec) {
  runBody(rec.body, rec.xtagInfo(), rec.elementLines());
}

void QcfLoaderCtrl::runBody(const MacroBody& macro) {
  runBody(macro.text, macro.origin, macro.elementLines.empty() ? nullptr : &macro.elementLines);
}

void QcfLoaderCtrl::DefineMacro(std::unique_ptr<DefineMacroRec> rec) {
  if (rec->Local)
    current_->defineMacro(std::move(rec));
  else
    svc_.primaryContextRef()->defineMacro(std::move(rec));
}

void QcfLoaderCtrl::InvokeMacro(std::unique_ptr<InvokeMacroRec> rec) {
  Nesting nesting("macro", rec->Macro);
  // Looked up before the invocation's own body runs, so a definition made in that body comes too
  // late to choose the text used here.
  const MacroBody macro = macroBody(rec->Macro);
  ScopedExecutionContext scope(*this, ExecutionContextImpl::newChild(current_));
  // The invocation's body goes first and in the same child scope, so the macro text sees what it
  // has set.
  runBody(*rec);
  runBody(macro);
}

void QcfLoaderCtrl::InheritMacro(std::unique_ptr<InheritMacroRec> rec) {
  Nesting nesting("macro", rec->Macro);
  const MacroBody macro = macroBody(rec->Macro);
  // Takes current_ itself where InvokeMacro makes a child, so what the macro sets stays in the
  // caller's scope.
  ScopedExecutionContext scope(*this, current_);
  runBody(*rec);
  runBody(macro);
}

void QcfLoaderCtrl::InheritMacroList(std::unique_ptr<InheritMacroListRec> rec) {
  const std::vector<std::string> names = splitMacroList(rec->MacroList, rec->Delimiter);
  ScopedExecutionContext scope(*this, current_);
  for (const std::string& name : names) {
    // Counted inside the loop, so each name takes one level and frees it before the next; a long
    // list does not add up to deep nesting. The look-up is here too, so a macro may define one
    // named later in the list.
    Nesting nesting("macro", name);
    const MacroBody macro = macroBody(name);
    runBody(macro);
  }
}

void QcfLoaderCtrl::MergedInvokeMacro(std::unique_ptr<MergedInvokeMacroRec> rec) {
  const std::string& name = rec->macroName.empty() ? rec->tag() : rec->macroName;
  Nesting nesting("macro", name);
  const MacroBody macro = macroBody(name);
  // The colons belong to the match: the bare word in the options does not count. A child scope is
  // made either way, and the option only changes the flag passed with it.
  const bool merge = macro.options.find(":merge_inherit:") != std::string::npos;
  ScopedExecutionContext scope(*this, ExecutionContextImpl::newChild(current_), !merge);
  // current_ is the child by now. The properties become its variables before either body runs, so
  // both bodies see them.
  for (VariableRec* p : rec->properties) {
    if (!p) continue;
    std::ostringstream where;
    rec->xtagInfo().writeTagPosition(where);
    LOG4CPLUS_INFO(loaderLogger(), where.str() << ": " << logForm(*p));
    current_->setVariable(p->clone());
  }
  runBody(*rec);
  runBody(macro);
}

void QcfLoaderCtrl::InvokeExternalMacro(std::unique_ptr<InvokeExternalMacroRec> rec) {
  ProcessArgs* args = svc_.processArgs();
  QcfBootstrapHandler* hook = args ? args->bootstrapHandler : nullptr;
  bool handled = false;
  if (hook) {
    // The hook takes over one reference to the scope and gives it back.
    current_->addRef();
    // The hook gets a bare pointer; the record stays owned here because the warning below still
    // prints it.
    handled = hook->releaseHook(&currentApartment(), current_.get(), rec.get());
  }
  if (!handled) LOG4CPLUS_WARN(loaderLogger(), "Unhandled external macro: " << *rec);
}

void QcfLoaderCtrl::Import(std::unique_ptr<ImportRec> rec) {
  // Stands outside the try block, so an import that is itself nested too deeply raises even when
  // it is Optional.
  Nesting nesting("file", rec->File);
  // Holds a reference of its own, as the script gets the context only as a plain reference and
  // must not outlive it.
  ExecutionContextRef scope = current_;
  if (!rec->Optional) {
    executeScriptFile(connectedShell(), *scope, rec->File);
    return;
  }
  try {
    executeScriptFile(connectedShell(), *scope, rec->File);
  } catch (const AssertionException& e) {
    std::ostringstream text;
    writeAssertionException(text, e);
    LOG4CPLUS_ERROR(loaderLogger(), "Error in Import(): " << text.str());
  }
}

// Both marks are set before the body runs, so a body that raises is not run again, and one that
// reaches its own tag does not recurse. With neither property given, the body runs each time.
void QcfLoaderCtrl::ExecuteOnce(std::unique_ptr<ExecuteOnceRec> rec) {
  if (!rec->ProcessProperty.empty()) {
    // Tested and set under one lock, so of several apartments exactly one
    // runs the body.
    ProcessContext& pc = ProcessContext::instance();
    KsMutexGuard guard(pc.mutex());
    std::string seen;
    if (pc.getProperty(rec->ProcessProperty, seen)) return;
    pc.setProperty(rec->ProcessProperty, "yes");
  }
  if (!rec->ThreadProperty.empty()) {
    VariantAttributeMap& attributes = currentThreadContext().attributes();
    const std::string key = "Property::" + rec->ThreadProperty;
    if (attributes.findObject<PropertyRec>(key)) return;
    std::unique_ptr<PropertyRec> marker = newPropertyRec();
    marker->Name = rec->ThreadProperty;
    marker->Value = "yes";
    attributes.replace(key, std::make_unique<VariantAttributeT<PropertyRec>>(std::move(marker)));
  }
  runBody(*rec);
}

void QcfLoaderCtrl::InvokeLoader(std::unique_ptr<InvokeLoaderRec> rec) {
  ScopedExecutionContext scope(*this, ExecutionContextImpl::newChild(current_));
  // The stored body is replayed into this same control, in the child scope; an absent body does
  // nothing. InvokeQcfLoader does likewise, but stays in the current scope.
  if (LoaderCoreProtocolStgImpl* body = rec->Body.get()) body->deliverAllTo(static_cast<LoaderCoreProtocol&>(*this));
}

void QcfLoaderCtrl::InvokeQcfLoader(std::unique_ptr<InvokeQcfLoaderRec> rec) {
  if (QcfLoaderProtocolStgImpl* body = rec->Body.get()) body->deliverAllTo(static_cast<QcfLoaderProtocol&>(*this));
}

}  // namespace ks
