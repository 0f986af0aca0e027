// One scope of the script interpreter: its properties ("$" tokens), variables
// ("@" tokens) and macros, with lookups that walk up to the parent scopes.
// Shared by counted references (SharedRef); the last release deletes it.
// Used on the thread of the apartment whose loader made it; only the count
// may be touched from other threads.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/SharedObj.h"

namespace ks {

class BodyCollectingXtagHandler;
class InvokeMacroRec;
class PropertyRec;
class SendtoRec;
class SetBreakOnKeywordsRec;
class VariableRec;
class XmlShell;

class ExecutionContext : public sharedobj {
 public:
  // The nearest definition up the chain, or null; lent.
  virtual PropertyRec* property(const std::string& name) = 0;
  // A property keeps the first value it receives in a scope chain: a name
  // already defined here or in an ancestor leaves the record dropped.
  virtual void setProperty(std::unique_ptr<PropertyRec> rec) = 0;
  // Defined in this scope, replacing this scope's earlier one and shadowing
  // any in the ancestors.
  virtual void setVariable(std::unique_ptr<VariableRec> rec) = 0;
  // Changes the nearest existing variable; raises
  // "varObj && \"Cannot assign to a undefined variable\"" when there is none.
  virtual void assignVariable(const VariableRec& rec) = 0;
  virtual VariableRec* variable(const std::string& name) = 0;
  // Runs the body on the named shell with this scope's tokens.
  virtual void sendto(std::unique_ptr<SendtoRec> rec) = 0;
  virtual void executeBodyOn(const BodyCollectingXtagHandler& rec, const std::string& shell) = 0;
  // On `shell`, or on the loader shell "Loader0" when null.
  virtual void executeBody(const BodyCollectingXtagHandler& rec, XmlShell* shell) = 0;
  // Runs the macro in a child of the primary control endpoint's current scope.
  virtual void invokeMacro(std::unique_ptr<InvokeMacroRec> rec) = 0;
  virtual void pushBreakRules(std::unique_ptr<SetBreakOnKeywordsRec> rec) = 0;
};

}  // namespace ks
