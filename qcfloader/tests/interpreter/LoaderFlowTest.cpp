/*
 * Runs small pieces of loader script and checks the statements they are made of: choosing,
 * looping, arithmetic, echoing, break rules, protected threads and making directories. The script
 * text is executed in a loader started by ltest::runInLoader, and the outcome is read back from
 * script variables, captured log lines or the file system. The table tests start a loader for each
 * row, so that no row sees the variables, macros or rules of another. A failing statement raises
 * an assertion that raisedText catches inside the loader, which is why runInLoader still returns 0
 * there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/execution/Apartment.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "qcfloader/tests/interpreter/FlowTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using ltest::exec;
using ltest::var;
using test::raisedText;

// One row: the value of the Select, its Case elements as script text, and the letter of the case
// that must run, or "none".
struct SelectCase {
  const char* value;
  const char* cases;
  const char* chosen;
};

TEST(LoaderSelect, RunsTheFirstMatchingCaseOnly) {
  // 15 fails GT 20 but meets GTE 15, so b runs; 40 meets both, and the earlier a wins. EqualsTo
  // compares text, while LT and LTE compare numbers: "12" is not the text "012" and 12 is not less
  // than 12, but LTE holds, so c runs. "letters" reads as 0, which is less than 1.
  const SelectCase table[] = {
      // Tests are tried case by case, in document order; a case without tests is a default.
      {"15", R"(<Case GT="20">a</Case><Case GTE="15">b</Case><Case>c</Case>)", "b"},
      {"40", R"(<Case GT="20">a</Case><Case GTE="15">b</Case><Case>c</Case>)", "a"},
      {"2", R"(<Case GT="20">a</Case><Case GTE="15">b</Case><Case>c</Case>)", "c"},
      // Within a case, any one test that holds is enough.
      {"ab", R"(<Case Contains="ab" GT="5">a</Case><Case>c</Case>)", "a"},
      {"9", R"(<Case Contains="ab" GT="5">a</Case><Case>c</Case>)", "a"},
      {"4", R"(<Case Contains="ab" GT="5">a</Case>)", "none"},
      // Values read as C reads numbers: no number is 0, blanks and a sign lead, the rest is ignored.
      {"letters", R"(<Case LT="1">a</Case>)", "a"},
      {"  -7px", R"(<Case LTE="-7">a</Case>)", "a"},
      {"12", R"(<Case EqualsTo="012">a</Case><Case LT="012">b</Case><Case LTE="12">c</Case>)", "c"},
      {"012", R"(<Case EqualsTo="012">a</Case>)", "a"},
  };
  for (const SelectCase& t : table) {
    SCOPED_TRACE(std::string(t.value) + " " + t.cases);
    std::string body = t.cases;
    // Each case body records its letter.
    for (const char* letter : {"a", "b", "c"}) {
      // Turns a bare letter between tags, such as >a<, into a Variable element that appends the
      // letter to `chosen`. Because it appends, a second case that ran by mistake would show up,
      // for example as "bc" instead of "b".
      const std::string from = std::string(">") + letter + "<";
      const std::string to = std::string("><Variable Name=\"chosen\" Value=\"@{chosen}") + letter + "\"/><";
      // The loop ends only because the new text does not contain `from` again: in it the letter is
      // followed by a quote, not by "<".
      for (std::string::size_type at; (at = body.find(from)) != std::string::npos;) body.replace(at, from.size(), to);
    }
    std::string chosen;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                exec(c, std::string(R"(<Variable Name="chosen" Value=""/><Select Value=")") + t.value + "\">" + body +
                            "</Select>");
                chosen = var(c, "chosen");
              }),
              0);
    EXPECT_EQ(chosen.empty() ? "none" : chosen, t.chosen);
  }
}

TEST(LoaderSelect, LogsItsValueAndPassesABlockFailureOn) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              EXPECT_EQ(raisedText([&] {
                          // The first Case has no tests and is therefore taken. Its failure has to
                          // leave the Select unchanged, and the second Case must not run in its
                          // place, so `x` is never defined.
                          exec(c, R"(<Select Value="v"><Case><NoSuchMacro/></Case><Case><Variable Name="x" Value="1"/></Case></Select>)");
                        }),
                        R"(res && "Undefined macro")");
              EXPECT_EQ(var(c, "x"), "<none>");
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "<Select>(test:1), @Value:v"));
}

TEST(LoaderIterate, CountsFromInitialByStepAndLeavesTheVariableOneStepPastTheLast) {
  struct Case {
    const char* attributes;
    const char* seen;
    const char* last;
  } table[] = {
      {R"(Initial="10" Step="-3" Count="3")", "10,7,4,", "1"},
      {R"(Count="2")", "0,1,", "2"},
      {R"(Initial="5" Count="0")", "", "5"},
      {R"(Initial="5" Count="-2")", "", "5"},
      {R"(Initial="2147483647" Count="1")", "2147483647,", "-2147483648"},
  };
  // In the first row the body sees 10, 7 and 4, and `i` is left at 4 - 3 = 1. Without the
  // attributes the count starts at 0 and goes up by 1. A Count of zero or less runs no body but
  // still sets `i` to Initial. In the last row the step past 2147483647 wraps to the lowest 32-bit
  // number.
  for (const Case& t : table) {
    SCOPED_TRACE(t.attributes);
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                exec(c, std::string(R"(<Variable Name="seen" Value=""/><Iterate Var="i" )") + t.attributes +
                            R"(><Variable Name="seen" Value="@{seen}@{i},"/></Iterate>)");
                EXPECT_EQ(var(c, "seen"), t.seen);
                EXPECT_EQ(var(c, "i"), t.last);
              }),
              0);
  }
}

TEST(LoaderIterate, AFailingBodyEndsTheLoopAtTheLastCompletedStep) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<DefineMacro Macro="Fail"><NoSuchMacro/></DefineMacro>)");
              EXPECT_EQ(raisedText([&] {
                          // The body fails when `i` is 2. The step to 3 comes after the body and
                          // is not reached, so the variable still names the round that failed.
                          exec(c, R"(<Iterate Var="i" Count="5"><Select Value="@{i}"><Case EqualsTo="2"><Fail/></Case></Select></Iterate>)");
                        }),
                        R"(res && "Undefined macro")");
              EXPECT_EQ(var(c, "i"), "2");
            }),
            0);
}

TEST(LoaderExpression, ComputesIntegerResultsIntoExistingVariables) {
  struct Case {
    const char* node;
    const char* result;
  } table[] = {
      {R"(<Sum><Literal Value="2"/><Literal Value="3"/></Sum>)", "5"},
      {R"(<Sum/>)", "0"},
      {R"(<Product/>)", "1"},
      {R"(<Product><Sum><Literal Value="1"/><Literal Value="2"/></Sum><Literal Value="-6"/></Product>)", "-18"},
      {R"(<Subtract><Literal Value="9"/></Subtract>)", "9"},
      {R"(<Subtract><Literal Value="10"/><Literal Value="3"/><Literal Value="2"/></Subtract>)", "5"},
      // A Literal keeps its text; arithmetic reads it as a number.
      {R"(<Literal Value="07"/>)", "07"},
      {R"(<Sum><Literal Value="07"/></Sum>)", "7"},
      {R"(<Sum><Literal Value="x1"/><Literal Value=" 4y"/></Sum>)", "4"},
      // 32-bit arithmetic wraps.
      {R"(<Sum><Literal Value="2147483647"/><Literal Value="1"/></Sum>)", "-2147483648"},
      // Tokens took their values when the Expression was read.
      {R"(<Sum><Literal Value="@{x}"/><Literal Value="1"/></Sum>)", "41"},
  };
  // Subtract takes the later children away from the first, 10 - 3 - 2 = 5, and gives a single
  // child back as it is. A Sum without children is 0 and a Product without children is 1. Text
  // that starts with no number counts as 0, so "x1" and " 4y" add up to 4.
  for (const Case& t : table) {
    SCOPED_TRACE(t.node);
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                // The Expression runs inside a macro, one scope below the one that holds `x`. In
                // the last row @{x} is 40, which gives 40 + 1 = 41.
                exec(c, R"(<Variable Name="x" Value="40"/><DefineMacro Macro="M">)"
                        R"(<Expression><AssignTo Variable="x">)" +
                            std::string(t.node) + R"(</AssignTo></Expression></DefineMacro><InvokeMacro Macro="M"/>)");
                // Assigned where the variable lives, not in the macro's own scope.
                EXPECT_EQ(var(c, "x"), t.result);
              }),
              0);
  }
}

TEST(LoaderExpression, MalformedNodesFailWithTheirPosition) {
  // `raised` is the bare condition and is compared as a whole. `logged` only has to occur in an
  // error line, which adds the element and its position to the condition.
  struct Case {
    const char* assign;
    const char* raised;
    const char* logged;
  } table[] = {
      {R"(<AssignTo><Literal Value="1"/></AssignTo>)", "expr.Variable.size() > 0",
       "expr.Variable.size() > 0: <AssignTo>(test:2): requires @Variable to be specified: <AssignTo>"},
      {R"(<AssignTo Variable="x"/>)", "N == 1", "N == 1: <AssignTo>(test:2): requires one and the only one child."},
      {R"(<AssignTo Variable="x"><Literal Value="1"/><Literal Value="2"/></AssignTo>)", "N == 1",
       "requires one and the only one child."},
      {R"(<AssignTo Variable="x"><Subtract/></AssignTo>)", "N >= 1",
       "N >= 1: <Subtract>(test:2): requires at least one child."},
      {R"(<AssignTo Variable="x"><Literal Value="1"><Literal Value="2"/></Literal></AssignTo>)", "N == 0",
       "N == 0: <Literal>(test:2): cannot have any children."},
      {R"(<AssignTo Variable="x"><Negate><Literal Value="1"/></Negate></AssignTo>)", "0",
       "0: <Negate>(test:2): unhandled operation: <Negate>"},
      {R"(<AssignTo Variable="nowhere"><Literal Value="1"/></AssignTo>)",
       R"(varObj && "Cannot assign to a undefined variable")", "Cannot assign to a undefined variable"},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.assign);
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                // The AssignTo before the failing one has been assigned; the one after has not.
                exec(c, R"(<Variable Name="x" Value="0"/><Variable Name="y" Value="0"/>)");
                EXPECT_EQ(raisedText([&] {
                            exec(c, std::string("<Expression><AssignTo Variable=\"y\"><Literal Value=\"1\"/></AssignTo>\n") +
                                        t.assign + R"(<AssignTo Variable="y"><Literal Value="2"/></AssignTo></Expression>)");
                          }),
                          t.raised);
                // Assignments are carried out one by one as they are reached, so a malformed node
                // does not undo those before it: `y` is 1, neither the initial 0 nor the 2 of the
                // last AssignTo.
                EXPECT_EQ(var(c, "y"), "1");
              }),
              0);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, t.logged));
  }
}

TEST(LoaderEcho, LogsTheRecordWithItsPosition) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<Variable Name="v" Value="there"/>
<Echo Message="hello @{v}"/>)");
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "<Echo>(test:2): <Echo Message='hello there'/>"));
}

// Break rules are offered the text of every new assertion; the undefined
// macro below raises `res && "Undefined macro"`.
TEST(LoaderBreakRules, MatchTheirKeywordsAndOverrideOlderRules) {
  struct Case {
    const char* rules;
    int breaks;
  } table[] = {
      {R"(<SetBreakOnKeywords><Keyword Contains="Undefined"/></SetBreakOnKeywords>)", 1},
      {R"(<SetBreakOnKeywords><Keyword StartsWith="res &amp;&amp;"/></SetBreakOnKeywords>)", 1},
      {R"(<SetBreakOnKeywords><Keyword StartsWith="Undefined"/></SetBreakOnKeywords>)", 0},
      {R"(<SetBreakOnKeywords><Keyword Equals='res &amp;&amp; "Undefined macro"'/></SetBreakOnKeywords>)", 1},
      {R"(<SetBreakOnKeywords><Keyword Equals="Undefined macro"/><Keyword Contains=""/></SetBreakOnKeywords>)", 0},
      // A newer rule set that overrides hides the older ones, matched or not.
      {R"(<SetBreakOnKeywords><Keyword Contains="Undefined"/></SetBreakOnKeywords>
          <SetBreakOnKeywords Override="true"/>)", 0},
      {R"(<SetBreakOnKeywords><Keyword Contains="Undefined"/></SetBreakOnKeywords>
          <SetBreakOnKeywords Override="true"><Keyword Contains="macro"/></SetBreakOnKeywords>)", 1},
      {R"(<SetBreakOnKeywords><Keyword Contains="Undefined"/></SetBreakOnKeywords>
          <SetBreakOnKeywords/>)", 1},
      {R"(<SetBreakOnKeywords><Keyword Contains="Undefined"/></SetBreakOnKeywords>
          <SetBreakOnKeywords><Keyword Contains="macro"/></SetBreakOnKeywords>)", 2},
      // Rules set inside a macro end with the invocation.
      {R"(<DefineMacro Macro="M"><SetBreakOnKeywords><Keyword Contains="Undefined"/></SetBreakOnKeywords></DefineMacro>
          <InvokeMacro Macro="M"/>)", 0},
  };
  // A keyword is compared with the whole assertion text, so StartsWith "Undefined" fails because
  // the text starts with "res", and Equals has to include the quotes. Rule sets without Override
  // add up: two that match break twice. With Override="true" the older sets are not asked, so an
  // empty overriding set gives no break at all.
  for (const Case& t : table) {
    SCOPED_TRACE(t.rules);
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                exec(c, t.rules);
                EXPECT_EQ(raisedText([&] { exec(c, "<NoSuchMacro/>"); }), R"(res && "Undefined macro")");
              }),
              0);
    // One such line is logged for each rule set that matches, so the count tells how many sets
    // took part.
    EXPECT_EQ(logs.count(log4cplus::ERROR_LOG_LEVEL, "Break on rule: <SetBreakOnKeywords"), t.breaks);
    if (t.breaks > 0) {
      EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL,
                                R"(Error: res && "Undefined macro", Break on rule: <SetBreakOnKeywords)"));
    }
  }
  // Every rule went with its loader: nothing is left to match.
  test::LogCapture after;
  // Raises the same assertion in a new loader that sets no rules, so a rule that had outlived its
  // own loader would show up here.
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) { raisedText([&] { exec(c, "<NoSuchMacro/>"); }); }), 0);
  EXPECT_FALSE(after.contains(log4cplus::ERROR_LOG_LEVEL, "Break on rule: "));
}

TEST(LoaderProtectThread, KeepsALoopStartedAfterwardsRunningPastAFailure) {
  test::LogCapture logs;
  bool after = false;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              // Has to come before the loop is run, because the level takes effect when a message
              // loop is activated, as the "activate()" line checked below shows.
              exec(c, R"(<ProtectThread Level="1"/>)");
              Apartment& ap = currentApartment();
              std::unique_ptr<ApartmentProxy> self = ap.createProxy(ap.rootCallQueue());
              // Both calls are queued before the loop starts and are run in this order. The first
              // one raises, so the second is reached only if the loop goes on after the failure.
              self->postCall(std::make_unique<ftest::FnCall>([] { KS_FAIL("boom"); }));
              // Also ends the loop: deactivate() lets run() below return, and without it the test
              // would keep waiting for messages.
              self->postCall(std::make_unique<ftest::FnCall>([&] {
                after = true;
                currentApartment().deactivate();
              }));
              EXPECT_EQ(ap.messageLoop().run(), 0);
            }),
            0);
  EXPECT_TRUE(after);
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "[tpr] <ProtectThread Level='1'/>"));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "activate(): [tpr] protection level: 1"));
  // The failure is caught by the protected loop and is logged as information, not as an error.
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "AssertionException(boom,"));
}

TEST(LoaderMkDir, CreatesOneLevelAndWarnsOnlyAboutAMissingParent) {
  const test::TempDir temp("qcfloader-mkdir");
  const fs::path base = temp.dir();
  struct Case {
    std::string dir;
    bool exists;
    bool warned;
  } table[] = {
      {(base / "one").string(), true, false},
      {(base / "one").string(), true, false},  // already there: accepted silently
      {base.string() + "\\two", true, false},   // script paths may use "\"
      {(base / "missing" / "three").string(), false, true},
  };
  // The rows depend on their order: the second asks for the directory that the first one made. The
  // last one fails because its parent "missing" does not exist and MkDir does not create it.
  for (const Case& t : table) {
    SCOPED_TRACE(t.dir);
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) { exec(c, "<MkDir Dir='" + t.dir + "'/>"); }), 0);
    std::string expected = t.dir;
    // The row written with a backslash must make "two" inside `base`, so the path to look for is
    // the same text with forward slashes.
    std::replace(expected.begin(), expected.end(), '\\', '/');
    EXPECT_EQ(fs::is_directory(expected), t.exists);
    EXPECT_EQ(logs.contains(log4cplus::WARN_LOG_LEVEL, "CreateDirectory() failed: "), t.warned);
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace ks
