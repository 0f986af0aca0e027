/*
 * Keeps a scope's properties, variables and macros in one table, told apart by key prefix, and
 * looks names up from the scope through its parents to the root. Script bodies, whether sent to a
 * named shell or run on a given one, go through executeFragment, which hands this context to the
 * script runner. Attribute text comes back through filterText, whose token filter uses this
 * context as its site, so resolve supplies the values. Each child holds a counted reference to its
 * parent, so the tables it searches stay alive as long as it does. The loader is a plain pointer
 * that may be null, so calls that depend on it check it first.
 */
#include "qcfloader/interpreter/ExecutionContextImpl.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/interpreter/ScriptRunner.h"
#include "qcfloader/interpreter/UndefinedMacroException.h"
#include "qcfloader/logging/LoaderLog.h"
#include "qcfloader/resources/ResText.h"
#include "qcfloader/interpreter/Ldr_Shell.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {
namespace {

// The prefix lets a property, a variable and a macro of the same name sit side by side in one
// table.
constexpr const char kProperty[] = "Property::";
constexpr const char kVariable[] = "Variable::";
constexpr const char kMacro[] = "Macro:";

// `n` must be the full length of `prefix`. compare stops at the end of `s`, so a shorter text is
// simply unequal: "env" does not start with "env.".
bool startsWith(const std::string& s, const char* prefix, std::size_t n) { return s.compare(0, n, prefix) == 0; }

// Names of the entries of one kind in `table`, without their prefix.
void collectNames(const VariantAttributeMap& table, const std::string& prefix, std::set<std::string>& out) {
  // With prefix "Property::", the key "Property::Lang" yields "Lang". The set merges a name that
  // several scopes define.
  for (VariantAttributeRange r = table.prefixRange(prefix); r.valid(); r.next())
    out.insert(r.key().substr(prefix.size()));
}

// A script that needs a variable its user did not export would otherwise
// carry the token as written into what it sends (a login refused for no
// reason the user is shown). Said once per name for the whole process:
// scripts resolve the same token again on every run of a macro, on any
// apartment's thread.
void warnUnsetEnvironment(const std::string& variable) {
  static std::mutex mutex;
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // insert reports false for a name already in the set. The lock covers just this step, so the
    // log call below runs without it.
    if (!said.insert(variable).second) return;
  }
  LOG4CPLUS_WARN(loaderLogger(), "${env." << logSafe(variable) << "}: the environment variable " << logSafe(variable)
                                          << " is not set (or empty); the token stays as written");
}

}  // namespace

bool getEnvironmentUtf8(const std::string& name, std::string& value) {
  // The environment of this platform is already UTF-8 text.
  const char* v = std::getenv(name.c_str());
  // A variable set to "" counts as missing, and `value` is then left untouched.
  if (!v || !*v) return false;
  value = v;
  return true;
}

ExecutionContextImpl::ExecutionContextImpl(QcfLoaderSvc* loader, SharedRef<ExecutionContextImpl> parent)
    : parent_(std::move(parent)), loader_(loader) {}

SharedRef<ExecutionContextImpl> ExecutionContextImpl::newRoot(QcfLoaderSvc* loader) {
  return SharedRef<ExecutionContextImpl>(new ExecutionContextImpl(loader, {}));
}

SharedRef<ExecutionContextImpl> ExecutionContextImpl::newChild(const SharedRef<ExecutionContextImpl>& parent) {
  // The parent is dereferenced for its loader, so it must not be null.
  return SharedRef<ExecutionContextImpl>(new ExecutionContextImpl(parent->loader_, parent));
}

ExecutionContextImpl::~ExecutionContextImpl() {
  // Its own scopes only: another apartment's context may have pushed
  // newer ones meanwhile.
  for (auto it = pushedScopes_.rbegin(); it != pushedScopes_.rend(); ++it) removeExceptionScope(*it);
  // Dropping what may be the last reference destroys the parent here, before this scope's own
  // entries are cleared.
  parent_ = {};
  entries_.clear();
}

PropertyRec* ExecutionContextImpl::property(const std::string& name) {
  const std::string key = kProperty + name;
  // The innermost scope is searched first, so a nearer definition hides one further up.
  for (ExecutionContextImpl* c = this; c; c = c->parent_.get())
    if (PropertyRec* p = c->entries_.findObject<PropertyRec>(key)) return p;
  return nullptr;
}

VariableRec* ExecutionContextImpl::variable(const std::string& name) {
  const std::string key = kVariable + name;
  for (ExecutionContextImpl* c = this; c; c = c->parent_.get())
    if (VariableRec* v = c->entries_.findObject<VariableRec>(key)) return v;
  return nullptr;
}

bool ExecutionContextImpl::isPropertyDefined(const std::string& name) const {
  const std::string key = kProperty + name;
  for (const ExecutionContextImpl* c = this; c; c = c->parent_.get())
    if (c->entries_.find(key)) return true;
  return false;
}

void ExecutionContextImpl::setProperty(std::unique_ptr<PropertyRec> rec) {
  // The check looks upwards only. With A=1 in the root, a child's A=2 is dropped; but if the child
  // set A=2 first, the root can still take A=1, and the child goes on seeing 2.
  if (!rec || isPropertyDefined(rec->Name)) return;
  // The key is built in its own statement because the next one moves `rec` away, and the order in
  // which arguments are evaluated is not fixed.
  const std::string key = kProperty + rec->Name;
  entries_.replace(key, std::make_unique<VariantAttributeT<PropertyRec>>(std::move(rec)));
}

void ExecutionContextImpl::setVariable(std::unique_ptr<VariableRec> rec) {
  if (!rec) return;
  const std::string key = kVariable + rec->Name;
  entries_.replace(key, std::make_unique<VariantAttributeT<VariableRec>>(std::move(rec)));
}

void ExecutionContextImpl::assignVariable(const VariableRec& rec) {
  const std::string key = kVariable + rec.Name;
  for (ExecutionContextImpl* c = this; c; c = c->parent_.get()) {
    if (VariableRec* v = c->entries_.findObject<VariableRec>(key)) {
      // Just the value is overwritten, in the scope that holds the variable. If x lives in the
      // root and a grandchild assigns it, every scope that does not shadow x sees the new value.
      v->Value = rec.Value;
      LOG4CPLUS_DEBUG(loaderLogger(), static_cast<const void*>(c) << " [h0421] assignVariable(): " << logForm(*v));
      return;
    }
  }
  KS_FAIL_LOG(loaderLogger(), "varObj && \"Cannot assign to a undefined variable\"", logForm(rec));
}

void ExecutionContextImpl::defineMacro(std::unique_ptr<DefineMacroRec> rec) {
  if (!rec) return;
  const std::string key = kMacro + rec->Macro;
  entries_.replace(key, std::make_unique<VariantAttributeT<DefineMacroRec>>(std::move(rec)));
}

// The reference points into a scope's table, so it lasts until that scope defines the macro again
// or ends.
DefineMacroRec& ExecutionContextImpl::findMacro(const std::string& name) const {
  const std::string key = kMacro + name;
  for (const ExecutionContextImpl* c = this; c; c = c->parent_.get())
    if (DefineMacroRec* m = c->entries_.findObject<DefineMacroRec>(key)) return *m;
  static constexpr char kUndefined[] = "res && \"Undefined macro\"";
  LOG4CPLUS_ERROR(loaderLogger(), kUndefined << ": " << name);
  throw UndefinedMacroException(XtagInfo(kUndefined, KS_ASSERT_SOURCE, __LINE__), name);
}

SharedRef<ExecutionContextImpl> ExecutionContextImpl::cloneInherited(QcfLoaderSvc* loader) const {
  SharedRef<ExecutionContextImpl> copy = newRoot(loader);
  std::set<std::string> properties;
  std::set<std::string> variables;
  // This pass gathers names alone. The values are looked up from this scope afterwards, so x=1 in
  // the root and x=2 here give the copy a single x=2.
  for (const ExecutionContextImpl* c = this; c; c = c->parent_.get()) {
    collectNames(c->entries_, kProperty, properties);
    collectNames(c->entries_, kVariable, variables);
  }
  // The lookups are not const members, though they change nothing in the scopes they walk.
  auto* self = const_cast<ExecutionContextImpl*>(this);
  for (const std::string& name : properties)
    if (PropertyRec* p = self->property(name)) copy->setProperty(p->clone());
  for (const std::string& name : variables) {
    if (VariableRec* v = self->variable(name)) {
      LOG4CPLUS_DEBUG(loaderLogger(),
                      static_cast<const void*>(copy.get()) << " [h0421] cloneInherited(): " << logForm(*v));
      copy->setVariable(v->clone());
    }
  }
  return copy;
}

void ExecutionContextImpl::resolve(TokenRef& token) {
  const std::string& name = token.name;
  if (token.introducer == '$') {
    if (startsWith(name, "env.", 4)) {
      std::string value;
      // When the environment has no value, control falls through to the property lookup under the
      // full name, so a property called "env.HOME" can stand in for an unset HOME. The warning
      // comes only if that fails too.
      if (getEnvironmentUtf8(name.substr(4), value)) {
        token.value = std::move(value);
        return;
      }
    } else if (startsWith(name, "res.", 4)) {
      std::string text = resTextByRid(name.substr(4));
      // An empty text leaves the token unresolved. Unlike "env.", a "res." name returns here
      // either way and is never tried as a property.
      if (!text.empty()) token.value = std::move(text);
      return;
    }
    if (PropertyRec* p = property(name))
      token.value = p->Value;
    else if (startsWith(name, "env.", 4))
      warnUnsetEnvironment(name.substr(4));
  } else if (token.introducer == '@') {
    if (VariableRec* v = variable(name)) token.value = v->Value;
  }
}

std::string ExecutionContextImpl::filterText(const std::string& value) {
  // Most attribute values hold no token at all.
  if (value.find_first_of("$@") == std::string::npos) return value;
  std::unique_ptr<TokenFilter> filter = newTokenFilter(*this);
  return filter->filter(value);
}

std::unique_ptr<std::string> ExecutionContextImpl::loadScriptResource(const std::string& name) {
  ProcessArgs* args = loader_ ? loader_->processArgs() : nullptr;
  // A missing loader and a loader without process arguments end in the same check.
  KS_CHECK(args, "cmad");
  if (!args->bootstrapHandler) return nullptr;
  return args->bootstrapHandler->loadScriptResource(name);
}

void ExecutionContextImpl::executeFragment(const std::string& text, const XtagInfo& origin, XmlShell* shell,
                                           const std::vector<std::int32_t>* elementLines) {
  executeScriptFragment(shell, *this, text, origin, elementLines);
}

void ExecutionContextImpl::sendto(std::unique_ptr<SendtoRec> rec) {
  KS_CHECK(loader_, "loader");
  XmlShell& shell = loader_->shellFor(rec->Shell);
  // `rec` belongs to this call, so its body and line table stay valid for the whole run without
  // being copied, unlike in executeBody.
  executeFragment(rec->body, rec->xtagInfo(), &shell, rec->elementLines());
}

void ExecutionContextImpl::executeBodyOn(const BodyCollectingXtagHandler& rec, const std::string& shell) {
  KS_CHECK(loader_, "loader");
  executeBody(rec, &loader_->shellFor(shell));
}

void ExecutionContextImpl::executeBody(const BodyCollectingXtagHandler& rec, XmlShell* shell) {
  // A shell given by the caller takes precedence; the loader's own shell is a fallback for null.
  if (!shell && loader_) shell = loader_->loaderShell();
  // Copied: the body may belong to a record that a tag of the body replaces.
  const std::string text = rec.body;
  const XtagInfo origin = rec.xtagInfo();
  const std::vector<std::int32_t>* readLines = rec.elementLines();
  // The line table is copied for the same reason as the text. Since the copy cannot show whether
  // there was a table at all, `readLines` is tested again below, and a missing table is passed on
  // as null, not as an empty one.
  const std::vector<std::int32_t> lines = readLines ? *readLines : std::vector<std::int32_t>();
  executeFragment(text, origin, shell, readLines ? &lines : nullptr);
}

void ExecutionContextImpl::invokeMacro(std::unique_ptr<InvokeMacroRec> rec) {
  // The loader is tested first, so a null one fails the check instead of being dereferenced.
  KS_CHECK(loader_ && loader_->primaryCtrl(), "PrimaryCtrl");
  // Ownership of the record passes to the endpoint, and nothing of this context goes with it.
  loader_->primaryCtrl()->InvokeMacro(std::move(rec));
}

}  // namespace ks
