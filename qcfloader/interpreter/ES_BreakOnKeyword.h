// Break rules of SetBreakOnKeywords: an exception scope that watches every
// new assertion of the process and, when its text matches one of the rules,
// logs it and stops in the debugger. Owned by the process-wide exception-scope
// stack (pushed by an execution context, popped when that context ends);
// onAssertion is called on whichever thread raises the assertion.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/AssertionException.h"

namespace ks {

class SetBreakOnKeywordsRec;

class ES_BreakOnKeyword final : public ExceptionScope {
 public:
  explicit ES_BreakOnKeyword(std::unique_ptr<SetBreakOnKeywordsRec> rules);
  ~ES_BreakOnKeyword() override;

  // The rules' Override: true keeps older scopes from seeing the assertion.
  bool onAssertion(const XtagInfo& info) override;

  // Whether the text matches a rule (Contains, Equals, StartsWith, each only
  // when set); the index of the first matching rule, or -1.
  int matchingRule(const std::string& text) const;

 private:
  std::unique_ptr<SetBreakOnKeywordsRec> rules_;
};

// True when a debugger traces this process: only then may a breakpoint trap
// be raised, since without one the trap ends the process.
bool debuggerAttached();

}  // namespace ks
