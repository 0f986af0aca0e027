/*
 * Checks the scopes in which a loader script finds its properties, variables and macros, and the
 * replacement of ${...} and @{...} tokens in its text. Scopes form a chain, and a lookup that
 * finds nothing in a child goes on to its parent. The two kinds of value follow opposite rules: a
 * property keeps the first value given to it along the chain, while a variable can be set again
 * and can be shadowed by a child. Errors are raised as assertions, whose text raisedText returns
 * for comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "kscore/KsCoreProtocols.gen.h"
#include "qcfloader/interpreter/ExecutionContextImpl.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "qcfloader/resources/ResText.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using test::raisedText;

// setProperty is handed the unique_ptr itself, so each definition needs a record of its own.
std::unique_ptr<PropertyRec> property(const std::string& name, const std::string& value) {
  auto p = newPropertyRec();
  p->Name = name;
  p->Value = value;
  return p;
}

std::unique_ptr<VariableRec> variable(const std::string& name, const std::string& value) {
  auto v = newVariableRec();
  v->Name = name;
  v->Value = value;
  return v;
}

std::string valueOf(ExecutionContextImpl& ctx, const char* name) {
  PropertyRec* p = ctx.property(name);
  return p ? p->Value : "<none>";
}

TEST(ExecutionContext, ResolvesTokensFromTheNearestScopeAndLeavesTheRestAsWritten) {
  ::setenv("KS_LDR_TEST_SET", "fromenv", 1);
  ::setenv("KS_LDR_TEST_EMPTY", "", 1);
  ::unsetenv("KS_LDR_TEST_UNSET");
  ExecutionContextRef root = ExecutionContextImpl::newRoot(nullptr);
  root->setProperty(property("a", "root-a"));
  // A property named env.X is used where the environment gives nothing for X. Where the
  // environment has a value, that value wins, so the next property is not seen and the token gives
  // "fromenv".
  root->setProperty(property("env.KS_LDR_TEST_EMPTY", "fallback"));
  root->setProperty(property("env.KS_LDR_TEST_SET", "shadowed"));
  root->setVariable(variable("v", "root-v"));
  // From the child, `a` is found in the root, while `b` and the shadowing `v` are found in the
  // child itself, so "${b}/@{v}" becomes "child-b/child-v".
  ExecutionContextRef child = ExecutionContextImpl::newChild(root);
  child->setVariable(variable("v", "child-v"));
  child->setProperty(property("b", "child-b"));

  // A token that names nothing comes back exactly as written, and an "@" with no brace after it
  // starts no token.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"${a}", "root-a"},
      {"${b}/@{v}", "child-b/child-v"},
      {"${missing}", "${missing}"},
      {"@{missing}", "@{missing}"},
      {"@{a}", "@{a}"},  // a property is not a variable
      {"${env.KS_LDR_TEST_SET}", "fromenv"},
      {"${env.KS_LDR_TEST_EMPTY}", "fallback"},
      {"${env.KS_LDR_TEST_UNSET}", "${env.KS_LDR_TEST_UNSET}"},
      {"x@y.z", "x@y.z"},
  };
  for (const auto& c : cases) EXPECT_EQ(child->filterText(c.in), c.out) << c.in;
  // A resource text, or the token as written while there is none.
  const std::string text = resTextByRid("Some.Rid");
  EXPECT_EQ(child->filterText("${res.Some.Rid}"), text.empty() ? "${res.Some.Rid}" : text);
  // Lookup goes up the chain only, so the child's `v` is not seen from the root.
  EXPECT_EQ(root->filterText("@{v}"), "root-v");

  test::LogCapture logs;
  // A token that is never closed is an error, unlike a closed one that merely names nothing.
  EXPECT_EQ(raisedText([&] { child->filterText("${a"); }),
            R"(tokenStack.size()==0 && "Syntax error: variable replacement ${xyz} is not closed.")");
}

TEST(ExecutionContext, AnUnsetEnvironmentVariableIsNamedOnceAndItsTokenStaysAsWritten) {
  ::unsetenv("KS_LDR_TEST_NO_USER");
  ::setenv("KS_LDR_TEST_NO_PASSWORD", "", 1);
  ::setenv("KS_LDR_TEST_USER", "demo", 1);
  ::unsetenv("KS_LDR_TEST_FALLBACK");
  ExecutionContextRef root = ExecutionContextImpl::newRoot(nullptr);
  // Defined in the root but used through the child further down, so the property that replaces an
  // environment variable is searched for along the chain too.
  root->setProperty(property("env.KS_LDR_TEST_FALLBACK", "given"));
  ExecutionContextRef child = ExecutionContextImpl::newChild(root);
  test::LogCapture logs;
  // The same token again (a macro run twice, another scope) is not said
  // again.
  for (int run = 0; run < 2; ++run) {
    // KS_LDR_TEST_NO_PASSWORD is treated as not set although it was passed to setenv.
    // KS_LDR_TEST_NO_USER is looked up four times, twice from each scope, and is still reported
    // once, so the two scopes must share the knowledge of what has been reported.
    EXPECT_EQ(child->filterText("${env.KS_LDR_TEST_NO_USER}/${env.KS_LDR_TEST_NO_PASSWORD}"),
              "${env.KS_LDR_TEST_NO_USER}/${env.KS_LDR_TEST_NO_PASSWORD}");
    EXPECT_EQ(root->filterText("${env.KS_LDR_TEST_NO_USER}"), "${env.KS_LDR_TEST_NO_USER}");
  }
  EXPECT_EQ(logs.count(test::kWarn, "the environment variable KS_LDR_TEST_NO_USER is not set"), 1);
  EXPECT_EQ(logs.count(test::kWarn, "the environment variable KS_LDR_TEST_NO_PASSWORD is not set"), 1);
  // A variable that is set, or a property the script gives in its place,
  // is no fault; nor is a plain property that nothing defines.
  EXPECT_EQ(child->filterText("${env.KS_LDR_TEST_USER} ${env.KS_LDR_TEST_FALLBACK} ${missing}"),
            "demo given ${missing}");
  // The two warnings above stay the only ones: the set variable, the replacing property and the
  // plain name add none.
  EXPECT_EQ(logs.count(test::kWarn, ""), 2);
}

TEST(ExecutionContext, KeepsTheFirstPropertyOfAChainAndShadowsVariables) {
  ExecutionContextRef root = ExecutionContextImpl::newRoot(nullptr);
  root->setProperty(property("a", "1"));
  // Dropped without an error, so the value stays "1".
  root->setProperty(property("a", "2"));
  EXPECT_EQ(valueOf(*root, "a"), "1");

  ExecutionContextRef child = ExecutionContextImpl::newChild(root);
  // The first value counts along the whole chain: the root already has `a`, so this definition is
  // dropped as well. The name `only` is new, so it is kept in the child and stays unknown to the
  // root.
  child->setProperty(property("a", "child"));
  child->setProperty(property("only", "child"));
  EXPECT_EQ(valueOf(*child, "a"), "1");
  EXPECT_EQ(valueOf(*root, "only"), "<none>");

  // A second setVariable in the same scope replaces the value, here 1 by 2. The one in the child
  // makes a separate variable there and leaves the root's at 2.
  root->setVariable(variable("v", "1"));
  root->setVariable(variable("v", "2"));
  child->setVariable(variable("v", "child"));
  EXPECT_EQ(root->variable("v")->Value, "2");
  EXPECT_EQ(child->variable("v")->Value, "child");

  // Assignment changes the nearest definition only.
  child->assignVariable(*variable("v", "assigned"));
  EXPECT_EQ(child->variable("v")->Value, "assigned");
  EXPECT_EQ(root->variable("v")->Value, "2");

  test::LogCapture logs;
  // assignVariable creates nothing: a name that is not defined in the scope or above it raises an
  // assertion.
  EXPECT_EQ(raisedText([&] { child->assignVariable(*variable("nowhere", "x")); }),
            R"(varObj && "Cannot assign to a undefined variable")");
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Cannot assign to a undefined variable"));
}

TEST(ExecutionContext, InheritedCloneCopiesTheVisibleValuesButNoMacros) {
  ExecutionContextRef root = ExecutionContextImpl::newRoot(nullptr);
  root->setProperty(property("p", "root"));
  root->setVariable(variable("v", "root"));
  root->setVariable(variable("w", "root"));
  auto macro = newDefineMacroRec();
  macro->Macro = "M";
  root->defineMacro(std::move(macro));
  ExecutionContextRef child = ExecutionContextImpl::newChild(root);
  child->setVariable(variable("v", "child"));
  child->setProperty(property("q", "child"));

  // Flattens the chain into a single scope without a parent: `p` and `w` come from the root, `q`
  // and the shadowing `v` from the child. Macros are left behind, so M is unknown to the copy
  // although the child can reach it.
  ExecutionContextRef copy = child->cloneInherited(nullptr);
  EXPECT_EQ(copy->parent(), nullptr);
  EXPECT_EQ(valueOf(*copy, "p"), "root");
  EXPECT_EQ(valueOf(*copy, "q"), "child");
  EXPECT_EQ(copy->variable("v")->Value, "child");
  EXPECT_EQ(copy->variable("w")->Value, "root");
  test::LogCapture logs;
  EXPECT_EQ(raisedText([&] { copy->findMacro("M"); }), R"(res && "Undefined macro")");
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(res && "Undefined macro": M)"));
  // The copy is independent of the original.
  copy->setVariable(variable("v", "changed"));
  EXPECT_EQ(child->variable("v")->Value, "child");
}

TEST(ExecutionContext, AsksForEmbeddedScriptsOnlyWithProcessArguments) {
  ExecutionContextRef root = ExecutionContextImpl::newRoot(nullptr);
  // Without process arguments the call raises an assertion, whose text is "cmad", instead of
  // answering null.
  EXPECT_EQ(raisedText([&] { root->loadScriptResource("x.xml"); }), "cmad");
}

}  // namespace
}  // namespace ks
