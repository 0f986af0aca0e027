#include <gtest/gtest.h>

#include "kscore/base/ProcessContext.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using ltest::exec;
using ltest::prop;
using ltest::var;
using test::raisedText;

// A second Property of the same name is ignored, while a second Variable replaces the first.
// InvokeMacro runs the body in a scope of its own that ends with the call; InheritMacro runs the
// same body directly in the caller's scope.
TEST(LoaderScopes, PropertiesKeepTheirFirstValueAndMacroScopesEndWithTheMacro) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<Property Name="a" Value="1"/><Property Name="a" Value="2"/>
                         <Variable Name="v" Value="1"/><Variable Name="v" Value="2"/>
                         <DefineMacro Macro="M">
                           <Property Name="a" Value="macro"/>
                           <Property Name="local" Value="${a}"/>
                           <Variable Name="v" Value="inner"/>
                           <PropertyFrom Name="seen" Variable="v"/>
                         </DefineMacro>
                         <InvokeMacro Macro="M"/>)");
              // The macro also sets "a", but in its own scope, so the caller still sees the first
              // value, 1, and for the variable the last one written outside, 2.
              EXPECT_EQ(prop(c, "a"), "1");
              EXPECT_EQ(var(c, "v"), "2");
              // Defined inside the macro's scope only.
              EXPECT_EQ(prop(c, "local"), "<none>");
              EXPECT_EQ(prop(c, "seen"), "<none>");
              exec(c, R"(<InheritMacro Macro="M"/>)");
              // Inherited into this scope, the macro's a="macro" comes too late because "a" is
              // already 1, so ${a} expands to 1 and "local" becomes 1.
              EXPECT_EQ(prop(c, "local"), "1");
              EXPECT_EQ(prop(c, "seen"), "inner");
              // Variables have no first-value rule, so the inherited body overwrites the caller's
              // 2 with "inner"; PropertyFrom copied that new value into "seen" just before.
              EXPECT_EQ(var(c, "v"), "inner");
            }),
            0);
}

// These tags copy a value from somewhere else. When the source is missing they warn and define
// nothing, and the script goes on.
TEST(LoaderScopes, PropertyFromAndInheritTagsWarnAboutMissingSources) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<PropertyFrom Name="p" Variable="nothing"/>
                         <InheritProperty Name="q" Property="x"/>
                         <InheritVariable Name="r" Variable="x"/>)");
              EXPECT_EQ(prop(c, "p"), "<none>");
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "Variable not found: <PropertyFrom"));
  // The two warnings come from InheritProperty and InheritVariable: the outermost scope has no
  // parent to inherit from. PropertyFrom looks in the current scope and so gives its own message
  // instead.
  EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "No inherited context: "), 2);
}

// An unknown tag is looked up as a macro of that name. By default its body and attributes stay in
// a scope of the call; with the :merge_inherit: option both land in the caller's scope.
TEST(LoaderMacros, MergedInvocationPassesAttributesAsVariables) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<Property Name="dir" Value="caller"/>
                         <DefineMacro Macro="Scoped"><Property Name="got" Value="@{x}"/></DefineMacro>
                         <DefineMacro Macro="Merged" Options=":merge_inherit:">
                           <Property Name="dir" Value="macro-default"/>
                           <Property Name="order" Value="macro"/>
                         </DefineMacro>
                         <Scoped x="1"/>)");
              EXPECT_EQ(var(c, "x"), "<none>");
              // The macro did set "got" from @{x}, but in the call's own scope, which is gone by
              // now.
              EXPECT_EQ(prop(c, "got"), "<none>");
              EXPECT_EQ(prop(c, "x"), "<none>");
              // The attribute is expanded before the call, so x receives "caller". The nested
              // Property sets order="own" first, and since the first value stays, the macro's
              // order="macro" and dir="macro-default" have no effect. That makes a merged macro's
              // properties work as defaults.
              exec(c, R"(<Merged x="${dir}" dbPassword="secret"><Property Name="order" Value="own"/></Merged>)");
              // Attributes are variables of the caller's scope; the element's
              // own body ran first; the caller's property beat the default.
              EXPECT_EQ(var(c, "x"), "caller");
              EXPECT_EQ(prop(c, "x"), "<none>");
              EXPECT_EQ(prop(c, "order"), "own");
              EXPECT_EQ(prop(c, "dir"), "caller");
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "<Merged>(test:"));
  // The invocation is logged with its arguments, but the value given for dbPassword must appear as
  // stars. The next check makes sure the plain text is not in the INFO log in some other form.
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Value='***'"));
  EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "secret"));
}

// A failing tag does not undo its earlier siblings: "a" stays set. The attributes of the unknown
// tag must not leak into the scope as variables either.
TEST(LoaderMacros, AnUnknownTagWithoutAMacroFailsWithItsPosition) {
  test::LogCapture logs;
  std::string raised;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              // The line break puts the unknown tag on the second line of the script, which is the
              // 2 in the logged position "test:2".
              raised = raisedText([&] { exec(c, "<Property Name='a' Value='1'/>\n<NoSuchMacro p='1'/>"); });
              EXPECT_EQ(prop(c, "a"), "1");
              EXPECT_EQ(var(c, "p"), "<none>");
            }),
            0);
  // The raised text carries just the failed condition. The macro's name and the position are found
  // in the log, so both have to be checked there.
  EXPECT_EQ(raised, R"(res && "Undefined macro")");
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(res && "Undefined macro": NoSuchMacro)"));
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Script error at <NoSuchMacro>(test:2)"));
}

// A body runs from its collected text, which keeps no line breaks: each
// element is still named with the line it was written on, past comments,
// start tags over several lines and bodies inside bodies.
TEST(LoaderMacros, AFailureInsideABodyNamesTheLineOfItsElement) {
  ltest::TempFile file(R"(<Conversation>
  <DefineMacro Macro="Plain">
    <!-- a comment
         over two lines -->
    <Property Name="a"
              Value="b"/>
    <NoSuchMacro/>
  </DefineMacro>
  <DefineMacro Macro="Outer">
    <DefineMacro Macro="Inner">

      <NoSuchMacro/>
    </DefineMacro>
    <Inner/>
  </DefineMacro>
  <DefineMacro Macro="Chosen">
    <Select Value="x">
      <Case EqualsTo="x">
        <NoSuchMacro/>
      </Case>
    </Select>
  </DefineMacro>
  <DefineMacro Macro="Looped">
    <Iterate Var="i" Count="1">
      <NoSuchMacro/>
    </Iterate>
  </DefineMacro>
</Conversation>
)");
  // Plain covers a comment and a start tag over several lines, Outer a macro defined inside a
  // macro, and Chosen and Looped the bodies of Select and Iterate. For Outer the count is 9 for
  // its own tag, 10 for Inner, a blank 11, and 12 for the failing element.
  const struct {
    const char* macro;
    int line;
  } cases[] = {{"Plain", 7}, {"Outer", 12}, {"Chosen", 19}, {"Looped", 25}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.macro);
    // A fresh capture for each case keeps a message of an earlier macro from satisfying a later
    // check.
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                // The import merely defines the macros and succeeds. The failure comes with the
                // later invocation, yet the position must name the imported file and not the
                // script that made the call.
                exec(c, "<Import File='" + file.path() + "'/>");
                EXPECT_EQ(raisedText([&] { exec(c, std::string("<InvokeMacro Macro='") + k.macro + "'/>"); }),
                          R"(res && "Undefined macro")");
              }),
              0);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Script error at <NoSuchMacro>(" + file.path() + ":" +
                                                              std::to_string(k.line) + ")"));
  }
}

// Each character of Delimiter separates names on its own, and empty pieces are skipped. The macros
// run in list order in the caller's scope, and an unknown name ends the list.
TEST(LoaderMacros, InheritMacroListSplitsAtAnyDelimiterAndStopsAtAnUnknownName) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              // Each macro appends its letter to the variable, so the final text shows which
              // bodies ran and in what order. ",a,, b ," split at comma and space gives a and b,
              // and trace goes from empty to "a" to "ab".
              exec(c, R"(<DefineMacro Macro="a"><Variable Name="trace" Value="@{trace}a"/></DefineMacro>
                         <DefineMacro Macro="b"><Variable Name="trace" Value="@{trace}b"/></DefineMacro>
                         <Variable Name="trace" Value=""/>
                         <InheritMacroList MacroList=",a,, b ," Delimiter=", "/>)");
              EXPECT_EQ(var(c, "trace"), "ab");
              // Without delimiters (a record built in code) the list is one name.
              auto rec = newInheritMacroListRec();
              rec->MacroList = "a;b";
              EXPECT_EQ(raisedText([&] { c.InheritMacroList(std::move(rec)); }), R"(res && "Undefined macro")");
            }),
            0);
  // The whole text "a;b" is reported as the missing macro, which shows that it was not split at
  // the semicolon.
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(res && "Undefined macro": a;b)"));

  // A new loader starts without the earlier macros and variables, so trace begins empty again.
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<DefineMacro Macro="a"><Variable Name="trace" Value="@{trace}a"/></DefineMacro>
                         <Variable Name="trace" Value=""/>)");
              EXPECT_EQ(raisedText([&] { exec(c, R"(<InheritMacroList MacroList="a,x,a" Delimiter=","/>)"); }),
                        R"(res && "Undefined macro")");
              // The first "a" ran before "x" failed and its effect stays; the third name was not
              // reached, or the text would be "aa".
              EXPECT_EQ(var(c, "trace"), "a");
            }),
            0);
}

// Replacing a macro from inside its own body must not pull the running body away. The new
// definition counts from the next call.
TEST(LoaderMacros, ARedefinitionWhileTheMacroRunsKeepsTheRunningBody) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              // Tail is defined after M but before M is run, which is enough because names are
              // looked up at the time of the call. Tail's result proves that the old body ran
              // through to its end.
              exec(c, R"(<DefineMacro Macro="M">
                           <DefineMacro Macro="M"><Property Name="second" Value="yes"/></DefineMacro>
                           <Property Name="first" Value="${never}"/>
                           <InheritMacro Macro="Tail"/>
                         </DefineMacro>
                         <DefineMacro Macro="Tail"><Property Name="tail" Value="ran"/></DefineMacro>
                         <InheritMacro Macro="M"/>)");
              // A reference to an undefined property stays in the value as written.
              EXPECT_EQ(prop(c, "first"), "${never}");
              EXPECT_EQ(prop(c, "tail"), "ran");
              EXPECT_EQ(prop(c, "second"), "<none>");
              exec(c, R"(<InheritMacro Macro="M"/>)");
              // This second run uses the replaced body, which sets just "second".
              EXPECT_EQ(prop(c, "second"), "yes");
            }),
            0);
}

// With Local="Y" the definition belongs to the scope of the running macro. Inner can be used
// inside Outer, but once that call's scope ends the name is unknown again.
TEST(LoaderMacros, LocalMacrosLiveInTheScopeThatDefinedThem) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<DefineMacro Macro="Outer">
                           <DefineMacro Macro="Inner" Local="Y"><Property Name="inner" Value="ran"/></DefineMacro>
                           <InheritMacro Macro="Inner"/>
                         </DefineMacro>
                         <InvokeMacro Macro="Outer"/>)");
              EXPECT_EQ(raisedText([&] { exec(c, R"(<InheritMacro Macro="Inner"/>)"); }),
                        R"(res && "Undefined macro")");
            }),
            0);
}

// An import runs in the importer's scope: the script sees the importer's properties, and what it
// defines stays visible afterwards. File names are tried here both as an embedded script and as a
// file on disk.
TEST(LoaderBlocks, ImportRunsEmbeddedOrFileScriptsAndOptionalOnesMayBeMissing) {
  // The bootstrap's script table outlives this test, so the entry is erased at the end.
  ltest::testBootstrap().scripts["embedded.xml"] =
      R"(<Conversation><Property Name="embedded" Value="${who}"/></Conversation>)";
  ltest::TempFile file(R"(<Conversation><Property Name="fromFile" Value="yes"/></Conversation>)");
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, R"(<Property Name="who" Value="importer"/><Import File="embedded.xml"/>)");
              exec(c, "<Import File='" + file.path() + "'/>");
              // The property after the tag shows that a missing optional file does not stop the
              // script. The same path without Optional raises an error further down.
              exec(c, R"(<Import File="/nonexistent/missing.xml" Optional="Y"/>
                         <Property Name="after" Value="ran"/>)");
              EXPECT_EQ(prop(c, "embedded"), "importer");
              EXPECT_EQ(prop(c, "fromFile"), "yes");
              EXPECT_EQ(prop(c, "after"), "ran");
              EXPECT_EQ(raisedText([&] { exec(c, R"(<Import File="/nonexistent/missing.xml"/>)"); }),
                        R"x(buf.get() && "Load resource failed in executeFile()")x");
              // Leaving File out fails a check of its own, before a resource is loaded.
              EXPECT_EQ(raisedText([&] { exec(c, R"(<Import/>)"); }), R"(File.size() > 0 && "Unspecified @File")");
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Error in Import(): "));
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Script error at <Import>(test:1)"));
  ltest::testBootstrap().scripts.erase("embedded.xml");
}

// Optional also covers a script that is found but fails halfway: the error is logged with its
// place in the file and not passed on. Nothing is rolled back, so "early" stays defined.
TEST(LoaderBlocks, AnOptionalImportKeepsWhatRanBeforeItsFailure) {
  ltest::TempFile file("<Conversation>\n<Property Name='early' Value='1'/>\n<Broken/>\n</Conversation>");
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, "<Import Optional='Y' File='" + file.path() + "'/>");
              EXPECT_EQ(prop(c, "early"), "1");
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Script error at <Broken>(" + file.path() + ":3)"));
}

// Each way of running a body inside another, by call, inheritance, list, merged tag or import, is
// held by the same nesting limit of 200. Endless recursion thus ends in an ordinary script error
// before it can use up the stack.
TEST(LoaderBlocks, RecursionOfMacrosAndImportsEndsWithAnErrorNamingIt) {
  ltest::testBootstrap().scripts["self.xml"] = R"(<Conversation><Import File="self.xml"/></Conversation>)";
  const struct {
    const char* script;
    const char* named;
  } cases[] = {
      {R"(<DefineMacro Macro="Self"><InvokeMacro Macro="Self"/></DefineMacro><InvokeMacro Macro="Self"/>)",
       "macro Self"},
      {R"(<DefineMacro Macro="Inh"><InheritMacro Macro="Inh"/></DefineMacro><InheritMacro Macro="Inh"/>)",
       "macro Inh"},
      {R"(<DefineMacro Macro="L"><InheritMacroList MacroList="L" Delimiter=","/></DefineMacro><InheritMacroList MacroList="L" Delimiter=","/>)",
       "macro L"},
      {R"(<DefineMacro Macro="Merged" Options=":merge_inherit:"><Merged/></DefineMacro><Merged/>)", "macro Merged"},
      {R"(<Import File="self.xml"/>)", "file self.xml"},
  };
  for (const auto& k : cases) {
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                EXPECT_EQ(raisedText([&] { exec(c, k.script); }),
                          R"(nesting < 200 && "Macros or imports nested too deeply")");
                // The same controller has to accept a new script after the error has unwound the
                // nested bodies.
                exec(c, R"(<Property Name="after" Value="ran"/>)");
                EXPECT_EQ(prop(c, "after"), "ran") << "the loader goes on";
              }),
              0)
        << k.script;
    // The raised text is the same in each case, so the log entry is what tells which macro or file
    // repeated itself.
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, std::string("nested too deeply\": ") + k.named))
        << k.script;
  }
  ltest::testBootstrap().scripts.erase("self.xml");
}

// ExecuteOnce runs its body the first time its marker is met. The marker belongs to the thread's
// apartment, to the process, or, when neither attribute is given, nowhere, and then the body runs
// each time.
TEST(LoaderBlocks, ExecuteOnceRunsOncePerMarker) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<Variable Name="n" Value=""/>
                         <DefineMacro Macro="Once">
                           <ExecuteOnce ThreadProperty="test.once.thread"><Variable Name="n" Value="@{n}t"/></ExecuteOnce>
                           <ExecuteOnce><Variable Name="n" Value="@{n}e"/></ExecuteOnce>
                         </DefineMacro>
                         <InheritMacro Macro="Once"/><InheritMacro Macro="Once"/>)");
              // The first pass appends "t" and "e". The second finds the thread marker set and
              // appends "e" alone, which gives "tee".
              EXPECT_EQ(var(c, "n"), "tee");
            }),
            0);
  // A process marker holds across apartments, a thread marker does not.
  int ran = 0;
  // A process marker cannot be taken back by ending the loader. The counter survives too, so
  // running this test again in the same process gets a marker name not used before.
  static int round = 0;
  const std::string marker = "test.once.process." + std::to_string(++round);
  for (const char* name : {"First", "Second"}) {
    EXPECT_EQ(ltest::runInLoader(
                  [&](QcfLoaderCtrl& c) {
                    exec(c, "<ExecuteOnce ProcessProperty='" + marker + R"('><Property Name="ran" Value="Y"/></ExecuteOnce>
                               <ExecuteOnce ThreadProperty="test.once.thread"><Property Name="t" Value="Y"/></ExecuteOnce>)");
                    // "ran" is set in just one of the two loaders, while "t" must be set in both.
                    if (prop(c, "ran") == "Y") ++ran;
                    EXPECT_EQ(prop(c, "t"), "Y");
                  },
                  name),
              0);
  }
  EXPECT_EQ(ran, 1);
}

// InvokeLoader discards its definitions with its child scope; InvokeQcfLoader leaves them with the
// caller.
TEST(LoaderBlocks, InvokeLoaderRunsInAChildScopeAndInvokeQcfLoaderInTheCurrentOne) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<InvokeLoader><Property Name="inLoader" Value="Y"/><Variable Name="lv" Value="1"/></InvokeLoader>
                         <InvokeQcfLoader><Property Name="inQcf" Value="Y"/></InvokeQcfLoader>)");
              EXPECT_EQ(prop(c, "inLoader"), "<none>");
              EXPECT_EQ(var(c, "lv"), "<none>");
              EXPECT_EQ(prop(c, "inQcf"), "Y");
              // The same through the loader's interfaces.
              auto qcf = newInvokeQcfLoaderRec();
              auto p = newPropertyRec();
              p->Name = "viaInterface";
              // The property goes into the record's body and is not run yet; it takes effect when
              // the record is handed to invokeQcfLoader().
              qcf->Body->Property(std::move(p));
              c.loaderSvc().loaderEx()->invokeQcfLoader(std::move(qcf));
              EXPECT_EQ(prop(c, "viaInterface"), "");
            }),
            0);
}

// The tag neither raises nor changes the loader's result of 0. The warning quotes the tag in full
// so that its origin can be found.
TEST(LoaderBlocks, AnExternalMacroThatNoHookTakesIsOnlyLogged) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) { exec(c, R"(<InvokeExternalMacro Name="x"/>)"); }), 0);
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "Unhandled external macro: <InvokeExternalMacro Name='x'/>"));
}

// Both controllers work on the same context object, so a property set through one is seen through
// the other. The role of primary controller stays with the first.
TEST(LoaderService, ASecondControlEndpointSharesThePrimaryScopeButNotTheRole) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<Property Name="shared" Value="Y"/>)");
              auto* second = dynamic_cast<QcfLoaderCtrl*>(c.loaderSvc().openEndpoint("CtrlOther"));
              // The assertion ends just the callback, and it must come before the pointer is used
              // because a failed dynamic_cast gives null.
              ASSERT_NE(second, nullptr);
              EXPECT_EQ(second->currentContext().get(), c.currentContext().get());
              EXPECT_EQ(c.loaderSvc().primaryCtrl(), &c);
              EXPECT_EQ(ltest::prop(*second, "shared"), "Y");
              // Other modules reach the primary scope with a reference of their own.
              ExecutionContext* ctx = c.loaderSvc().primaryContext();
              EXPECT_EQ(ctx, c.currentContext().get());
              // The context is reference counted, and the reference taken above has to be given
              // back by the caller.
              ctx->release();
            }),
            0);
}

// Without a control endpoint there is no scope to run a body in, so each of these calls raises an
// error. The port query is different: it answers -1 instead of raising.
TEST(LoaderService, RejectsInvocationsBeforeItsControlEndpointExists) {
  QcfLoaderSvc svc;
  EXPECT_EQ(raisedText([&] { svc.invokeMacro(newInvokeMacroRec()); }), "PrimaryCtrl");
  EXPECT_EQ(raisedText([&] { svc.invokeLoader(newInvokeLoaderRec()); }), "PrimaryCtrl");
  EXPECT_EQ(raisedText([&] { svc.invokeQcfLoader(newInvokeQcfLoaderRec()); }), "PrimaryCtrl");
  EXPECT_EQ(raisedText([&] { svc.primaryContext(); }), "PrimaryCtrl");
  EXPECT_EQ(svc.socketServerPort("none", "none"), -1);
}

}  // namespace
}  // namespace ks
