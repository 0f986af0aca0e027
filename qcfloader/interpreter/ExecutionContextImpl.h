// The execution context of the loader: a scope's table ("Property::",
// "Variable::" and "Macro:" entries), its parent, and the token resolution
// and parser callback that let every fragment parsed in the scope see its
// values. Shared by reference; see ExecutionContext for threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kscore/base/AssertionException.h"
#include "kscore/base/SharedObj.h"
#include "kscore/base/VariantAttribute.h"
#include "kscore/conversation/QcfParser.h"
#include "kscore/conversation/TokenFilter.h"
#include "qcfloader/LoaderInterfaces.h"
#include "qcfloader/interpreter/ExecutionContext.h"

namespace ks {

class DefineMacroRec;
class QcfLoaderSvc;

class ExecutionContextImpl final : public ExecutionContext,
                                   public TokenFilterSite,
                                   public LoaderCommons,
                                   public QcfParserCallback {
 public:
  // A root scope of the loader service (not owned; may be null in tests that
  // need no shells, scripts or macros invoked through the service).
  static SharedRef<ExecutionContextImpl> newRoot(QcfLoaderSvc* loader);
  // A child scope sharing the parent's loader service.
  static SharedRef<ExecutionContextImpl> newChild(const SharedRef<ExecutionContextImpl>& parent);

  ~ExecutionContextImpl() override;

  PropertyRec* property(const std::string& name) override;
  void setProperty(std::unique_ptr<PropertyRec> rec) override;
  void setVariable(std::unique_ptr<VariableRec> rec) override;
  void assignVariable(const VariableRec& rec) override;
  VariableRec* variable(const std::string& name) override;
  void sendto(std::unique_ptr<SendtoRec> rec) override;
  void executeBodyOn(const BodyCollectingXtagHandler& rec, const std::string& shell) override;
  void executeBody(const BodyCollectingXtagHandler& rec, XmlShell* shell) override;
  void invokeMacro(std::unique_ptr<InvokeMacroRec> rec) override;
  void pushBreakRules(std::unique_ptr<SetBreakOnKeywordsRec> rec) override;

  bool isPropertyDefined(const std::string& name) const;
  // Stores the macro under "Macro:" + its name in this scope; a macro of
  // that name defined here before is deleted.
  void defineMacro(std::unique_ptr<DefineMacroRec> rec);
  // The nearest definition; logs and raises "res && \"Undefined macro\"".
  DefineMacroRec& findMacro(const std::string& name) const;
  // A new root scope of `loader` holding copies of every property and
  // variable visible from here; macros are not copied.
  SharedRef<ExecutionContextImpl> cloneInherited(QcfLoaderSvc* loader) const;
  // Parses the fragment on the shell with this scope as token site.
  void executeFragment(const std::string& text, const XtagInfo& origin, XmlShell* shell,
                       const std::vector<std::int32_t>* elementLines);

  // TokenFilterSite: "$env.X" (a set, non-empty environment variable),
  // "$res.X" (a resource text), "$X" (a property), "@X" (a variable), each
  // looked up from here to the root; unresolved tokens stay as written.
  void resolve(TokenRef& token) override;

  // QcfParserCallback
  std::string filterText(const std::string& value) override;
  // The bootstrap handler's embedded script of that name, or null to read
  // the file; raises "cmad" when the loader has no process arguments.
  std::unique_ptr<std::string> loadScriptResource(const std::string& name) override;

  ExecutionContextImpl* parent() const { return parent_.get(); }
  QcfLoaderSvc* loader() const { return loader_; }
  // Exception scopes pushed while this scope was current; popped with it.
  // Scopes this context pushed; it takes exactly these out when it goes.
  void notePushedScope(const ExceptionScope* scope) { pushedScopes_.push_back(scope); }

 private:
  ExecutionContextImpl(QcfLoaderSvc* loader, SharedRef<ExecutionContextImpl> parent);

  VariantAttributeMap entries_;
  SharedRef<ExecutionContextImpl> parent_;
  std::vector<const ExceptionScope*> pushedScopes_;
  QcfLoaderSvc* loader_;
};

using ExecutionContextRef = SharedRef<ExecutionContextImpl>;

// The environment variable as UTF-8; false when it is missing or empty.
bool getEnvironmentUtf8(const std::string& name, std::string& value);

}  // namespace ks
