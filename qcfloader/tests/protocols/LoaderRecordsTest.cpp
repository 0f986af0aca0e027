/*
 * Drives script text through the loader's XML parser and checks which protocol operation each
 * element reaches, what record it carries, and how that record is written out again. LoaderRun
 * wires shell, protocol implementation and parser together, and its Recorder keeps the operation
 * name and the record of each call it gets. runOne builds on it for tests that need a single typed
 * record. The tests then compose, clone, deliver or forward those records, so ownership matters:
 * records are moved from the parser into the Recorder and from there into the test.
 */
#include <gtest/gtest.h>

#include "codingutil/CodingUtilRecords.gen.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "qcfloader/protocols/QcfLoaderProtocol.gen.h"
#include "testsupport/RoundTripSupport.h"
#include "testsupport/LogCapture.h"
#include "kscore/conversation/StreamFeeder.h"

namespace ks {
namespace {

using rtest::compose;
using rtest::raised;

// Every operation of the loader protocol with the record class it takes.
#define KS_LOADER_OPS(X)                                                                                   \
  X(MergedInvokeMacro, MergedInvokeMacroRec)                                                                 \
  X(Property, PropertyRec)                                                                                   \
  X(CreateService, CreateServiceRec)                                                                         \
  X(Select, SelectRec)                                                                                       \
  X(DefineMacro, DefineMacroRec)                                                                             \
  X(Import, ImportRec)                                                                                       \
  X(InvokeMacro, InvokeMacroRec)                                                                             \
  X(InheritMacro, InheritMacroRec)                                                                           \
  X(Echo, EchoRec)                                                                                           \
  X(ShellConnect, ShellConnectRec)                                                                           \
  X(DirectConnect, DirectConnectRec)                                                                         \
  X(CreateLogFileAppender, CreateLogFileAppenderRec)                                                         \
  X(CreateLogConsoleAppender, CreateLogConsoleAppenderRec)                                                   \
  X(CreateLogRollingFileAppender, CreateLogRollingFileAppenderRec)                                           \
  X(ConfigureLogAppender, ConfigureLogAppenderRec)                                                           \
  X(ConfigureLogger, ConfigureLoggerRec)                                                                     \
  X(SetTimer, SetTimerRec)                                                                                   \
  X(Activate, ActivateRec)                                                                                   \
  X(Deactivate, DeactivateRec)                                                                               \
  X(Expression, ExpressionRec)                                                                               \
  X(Variable, VariableRec)                                                                                   \
  X(Sendto, SendtoRec)                                                                                       \
  X(CreateShell, CreateShellRec)                                                                             \
  X(ResText, ResTextRec)                                                                                     \
  X(SetActiveLocale, SetActiveLocaleRec)                                                                     \
  X(Iterate, IterateRec)                                                                                     \
  X(ResGroup, ResGroupRec)                                                                                   \
  X(InvokeLoader, InvokeLoaderRec)                                                                           \
  X(OpenSocketServer, OpenSocketServerRec)                                                                   \
  X(ConfigureSocketServer, ConfigureSocketServerRec)                                                         \
  X(SetBreakOnKeywords, SetBreakOnKeywordsRec)                                                               \
  X(OpenXmlFileAppender, OpenXmlFileAppenderRec)                                                             \
  X(OpenXmlAppenderStation, OpenXmlAppenderStationRec)                                                       \
  X(InvokeProcess, InvokeProcessRec)                                                                         \
  X(OpenShell, OpenShellRec)                                                                                 \
  X(ConfigureShell, ConfigureShellRec)                                                                       \
  X(OpenApartment, OpenApartmentRec)                                                                         \
  X(ConfigureApartment, ConfigureApartmentRec)                                                               \
  X(InvokeQcfLoader, InvokeQcfLoaderRec)                                                                     \
  X(ParseProcessCmdLine, ParseProcessCmdLineRec)                                                             \
  X(ApartmentConnect, ApartmentConnectRec)                                                                   \
  X(WaitApartmentDeactivate, WaitApartmentDeactivateRec)                                                     \
  X(ExecuteOnce, ExecuteOnceRec)                                                                             \
  X(SetApartmentReady, SetApartmentReadyRec)                                                                 \
  X(OpenApartmentMonitor, OpenApartmentMonitorRec)                                                           \
  X(ConfigureApartmentMonitor, ConfigureApartmentMonitorRec)                                                 \
  X(IndicateApartmentLifecycle, IndicateApartmentLifecycleRec)                                               \
  X(InvokeExternalMacro, InvokeExternalMacroRec)                                                             \
  X(MkDir, MkDirRec)                                                                                         \
  X(PropertyFrom, PropertyFromRec)                                                                           \
  X(InheritProperty, InheritPropertyRec)                                                                     \
  X(InheritVariable, InheritVariableRec)                                                                     \
  X(RunCrypt, OpenCryptRec)                                                                                  \
  X(DefineUserCrypt, DefineUserCryptRec)                                                                     \
  X(CU_SetVariable, CU_SetVariableRec)                                                                       \
  X(Translate, ResTextRec)                                                                                   \
  X(ProtectThread, ProtectThreadRec)                                                                         \
  X(InheritMacroList, InheritMacroListRec)                                                                   \
  X(ExportLanguage, ExportLanguageRec)                                                                       \
  X(ImportLanguage, ImportLanguageRec)                                                                       \
  X(LoadProperty, LoadPropertyRec)

// One operation as the Recorder received it. It owns its record, so a Call can be moved but not
// copied, and a test may take the record out and leave rec null.
struct Call {
  std::string op;
  std::unique_ptr<XtagHandler> rec;  // null when the table made a record of the wrong class
};

// Keeps every record it is handed, with the operation that received it.
class Recorder : public QcfLoaderProtocol {
 public:
// Stamps out one override per row of the operation list. The first argument names the method and,
// through the stringizing operator, the text kept in op. The record is moved into the call, so it
// lives as long as the Recorder or until a test takes it. RunCrypt and Translate show why a row
// names both: their record classes, OpenCryptRec and ResTextRec, are not named after them.
#define KS_RECORD_CALL(Op, Rec) \
  void Op(std::unique_ptr<Rec> r) override { calls.push_back({#Op, std::move(r)}); }
  // An operation left out of the list gets no override here and falls back to the base class,
  // which looks for a delegate instead of recording. A new operation therefore needs a row in the
  // list before these tests can see it.
  KS_LOADER_OPS(KS_RECORD_CALL)
#undef KS_RECORD_CALL

  // "Op@tag" of every call.
  std::vector<std::string> trace() const {
    // Builds strings such as "MergedInvokeMacro@LogConfig" or "Translate@ResText". Operation and
    // tag are both shown because they can differ: the catch-all keeps the element's own name as
    // its tag, and a record made by its factory keeps the factory's tag whichever operation
    // carries it.
    std::vector<std::string> t;
    // A missing record shows up as "(null)" in the compared list, so the test reports a mismatch
    // instead of crashing on a null pointer.
    for (const Call& c : calls) t.push_back(c.op + "@" + (c.rec ? c.rec->tag() : std::string("(null)")));
    return t;
  }
  // In order of arrival, which the trace comparisons rely on. Public so that a test can move a
  // record out or destroy it in place.
  std::vector<Call> calls;
};

// Script text run the way a loader receives it: a shell routes the children
// of a Conversation element to the protocol's root handler, whose owner is
// the recorder.
class LoaderRun {
 public:
  // The callback may be null, which leaves text without substitution by a test. It is passed on as
  // a plain pointer, so whoever supplies one keeps it alive for as long as the run is fed.
  explicit LoaderRun(QcfParserCallback* callback = nullptr) {
    // Registered before any text is parsed, so the shell already knows the protocol when the first
    // child element arrives. The shell gets a plain pointer; sender_ stays owned by this object.
    shell_->addProtocol(sender_.get());
    parser_ = newQcfParser(shell_->newConversationHandler(), callback);
    // The element is opened and never closed. Everything fed later is then a child of the same
    // Conversation, which lets a test call feed many times on one run.
    parser_->parseText("<Conversation>");
  }
  // Fed as a conversation stream in pieces of `chunk` bytes (0: whole).
  void feed(const std::string& text, std::size_t chunk = 0) { feedStream(*parser_, text, chunk); }
  // Declared first on purpose: sender_ is built with its address, and members are destroyed in
  // reverse order, so the recorder outlives the shell, the sender and the parser that lead to it.
  Recorder recorder;

 private:
  // The order of these three members matters. The initializer of sender_ uses shell_, so shell_
  // has to come before it, and on destruction the parser goes first, then the sender, then the
  // shell.
  std::unique_ptr<XmlShell> shell_ = newDefaultXmlShell();
  std::unique_ptr<QcfLoaderProtocolImpl> sender_ = newQcfLoaderProtocolImpl(shell_.get(), &recorder, "Loader");
  std::unique_ptr<QcfParser> parser_;
};

// The single record a text yields, taken out of the run.
template <typename T>
std::unique_ptr<T> runOne(const std::string& text, QcfParserCallback* callback = nullptr) {
  // The run is local and dies on return. The caller can still use the record because it was moved
  // out of the recorder first.
  LoaderRun run(callback);
  run.feed(text);
  EXPECT_EQ(run.recorder.calls.size(), 1u) << text;
  // Checked a second time because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one. Without this exit, a text that yields no call would index an
  // empty vector below.
  if (run.recorder.calls.size() != 1) return nullptr;
  // The cast takes over ownership and narrows the record to T. A null result is reported here, and
  // callers assert on it again before they dereference.
  auto rec = xtagHandlerCast<T>(std::move(run.recorder.calls[0].rec));
  EXPECT_TRUE(rec) << text;
  return rec;
}

// Replaces "${v}" by "V", as a loader's property substitution would.
struct Tokens : QcfParserCallback {
  // Works on a copy and searches from the start each round. "a${v}b${v}" becomes "aVb${v}" and
  // then "aVbV". The loop ends because the replacement holds no new marker; a replacement that
  // contained "${v}" would keep it running forever. The 4 is the length of the marker.
  std::string filterText(const std::string& value) override {
    std::string out = value;
    for (std::size_t at; (at = out.find("${v}")) != std::string::npos;) out.replace(at, 4, "V");
    return out;
  }
};

// Each sample is parsed, checked for its operation, composed and compared with its own text, then
// cloned and composed again. A sample must therefore already be in the form the composer writes,
// with attributes in the composer's order. Elements inside a verbatim body appear as start and end
// pairs, since an empty element read into such a body comes back as a pair.
TEST(LoaderRecords, RoundTripExactly) {
  const struct {
    // The expected operation, given separately because it is not always the element name:
    // LogConfig and StartViewer arrive at MergedInvokeMacro.
    const char* op;
    const char* text;
  } samples[] = {
      // attribute-only
      {"Import", "<Import File='a.xml' Optional='Y'/>"},
      {"PropertyFrom", "<PropertyFrom Name='n' Variable='v'/>"},
      {"InheritProperty", "<InheritProperty Name='n' Property='p' Variable='v'/>"},
      {"InheritVariable", "<InheritVariable Name='n' Property='p' Variable='v'/>"},
      {"LoadProperty",
       "<LoadProperty Name='n' RegRoot='HKLM' RegPath='Software\\App' RegValue='v' DefaultValue='d'/>"},
      {"Activate", "<Activate/>"},
      {"Deactivate", "<Deactivate Enabled='N' ExitCode='3'/>"},
      {"SetApartmentReady", "<SetApartmentReady/>"},
      {"WaitApartmentDeactivate", "<WaitApartmentDeactivate Name='Ap1' WaitMs='500'/>"},
      {"IndicateApartmentLifecycle", "<IndicateApartmentLifecycle Event='ready'/>"},
      {"ConfigureApartmentMonitor", "<ConfigureApartmentMonitor Name='m' Action='AutoStartEnable'/>"},
      {"ParseProcessCmdLine", "<ParseProcessCmdLine/>"},
      {"MkDir", "<MkDir Dir='${domain.app.dir}'/>"},
      {"MkDir", "<MkDir/>"},
      {"CU_SetVariable", "<CU_SetVariable Var='k' Value='1'/>"},
      // XML bodies, kept verbatim and unsubstituted
      {"Iterate", "<Iterate Var='i' Initial='2' Step='-1' Count='3'><Echo Message='${i}'></Echo></Iterate>"},
      {"Iterate", "<Iterate Var='i'/>"},
      {"ExecuteOnce",
       "<ExecuteOnce ProcessProperty='qcf.log.config' ThreadProperty='t' Inherit='Y'><MkDir Dir='d'></MkDir>"
       "</ExecuteOnce>"},
      {"SetTimer", "<SetTimer Timer='t' Ms='50' Enabled='N' Priority='N'>tick <Echo></Echo></SetTimer>"},
      {"SetTimer", "<SetTimer Timer='t' Enabled='N'/>"},
      // lists, each item under its own element name
      {"Select",
       "<Select Value='${v}'><Case EqualsTo='1'><Echo Message='one'></Echo></Case>"
       "<Case Contains='c' GTE='a' GT='b' LTE='y' LT='z'/><Case/></Select>"},
      {"Select", "<Select></Select>"},
      {"Expression",
       "<Expression><AssignTo Variable='x'><Sum><Literal Value='1'></Literal><Negate><Literal Value='2'>"
       "</Literal></Negate><Product></Product><Subtract></Subtract></Sum></AssignTo><AssignTo Variable='y'>"
       "</AssignTo></Expression>"},
      {"ShellConnect",
       "<ShellConnect Shell='s' Prefix='p'><Endpoint Service='a' Endpoint='b'/><Endpoint Service='c' "
       "Endpoint='d'/></ShellConnect>"},
      {"DirectConnect",
       "<DirectConnect><Endpoint Service='a' Endpoint='b'/><Endpoint Service='c' Endpoint='d'/></DirectConnect>"},
      // required single children, and optional ones left out
      {"ApartmentConnect",
       "<ApartmentConnect Target='Ap1'><Local Service='a' Endpoint='b'/><Remote Service='c' Endpoint='d'/>"
       "</ApartmentConnect>"},
      {"OpenApartmentMonitor",
       "<OpenApartmentMonitor Name='m' PersistKey='Software\\M' CheckMs='100'><OpenApartment Name='w'>"
       "<Activate/></OpenApartment><OnReady><Echo Message='r'></Echo></OnReady><OnExit/><OnStarting/>"
       "<OnStopping/><OnAutoStartReady/><OnAutoStartExit>x</OnAutoStartExit></OpenApartmentMonitor>"},
      {"OpenApartmentMonitor",
       "<OpenApartmentMonitor><OpenApartment></OpenApartment><OnStopping/></OpenApartmentMonitor>"},
      // storage bodies; the base part's requirements are not the element's
      {"OpenShell",
       "<OpenShell Name='MainCtrl' BufferSize='1024' NoReplace='Y'><SetRecording FileName='r.txt'/>"
       "<QcfConnectionConfig Type='t'></QcfConnectionConfig><Connect Service='Nm1' Endpoint='Ctrl0' "
       "Prefix='p'/></OpenShell>"},
      {"OpenShell", "<OpenShell></OpenShell>"},
      {"ConfigureShell", "<ConfigureShell Name='n' Shell='s'><Connect Prefix='p'/></ConfigureShell>"},
      {"OpenApartment",
       "<OpenApartment Name='Ap1' NoWait='Y' InheritProperties='Y' Options=':wait_infinite:'><Property "
       "Name='a' Value='1'/><LogConfig Dir='x'/><OpenApartment Name='inner'><Activate/></OpenApartment>"
       "</OpenApartment>"},
      {"ConfigureApartment", "<ConfigureApartment Name='Ap1'><StartViewer Ch='2'/><Activate/></ConfigureApartment>"},
      {"InvokeQcfLoader", "<InvokeQcfLoader Name='n'><Property Name='p'/><Echo Message='hi'/></InvokeQcfLoader>"},
      {"RunCrypt",
       "<RunCrypt Class='Sha1'><Param N='a' T='GUID' RefVar='r' V='v'>~Bxy~2z~X</Param><KeyHash Class='Md5'>"
       "</KeyHash><OutputCrypt Class='File'><Param N='f' V='out.bin'/></OutputCrypt></RunCrypt>"},
      {"DefineUserCrypt",
       "<DefineUserCrypt Class='Mine'><OpenCrypt Class='Rc4'><Param N='k' V='x'/></OpenCrypt></DefineUserCrypt>"},
      {"DefineUserCrypt", "<DefineUserCrypt Class='Empty'></DefineUserCrypt>"},
      // the catch-all: its name and its parameters, then its body
      {"MergedInvokeMacro", "<LogConfig A='1' B='x y'/>"},
      {"MergedInvokeMacro", "<LogConfig/>"},
      {"MergedInvokeMacro", "<StartViewer Ch='2'><Property Name='p' Value='1'></Property></StartViewer>"},
  };
  for (const auto& s : samples) {
    // 0 feeds the text whole, 1 cuts it between all bytes, and 7 gives pieces that start and end
    // at changing places inside names, values and tags. The outcome must not depend on where a
    // stream is cut.
    for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
      // A new run for each combination, so the recorder holds just this sample's call and index 0
      // is the record under test.
      LoaderRun run;
      run.feed(s.text, chunk);
      ASSERT_EQ(run.recorder.calls.size(), 1u) << s.text;
      Call& c = run.recorder.calls[0];
      EXPECT_EQ(c.op, s.op) << s.text;
      // ASSERT, not EXPECT, because the next line dereferences the record.
      ASSERT_TRUE(c.rec) << s.text;
      EXPECT_EQ(compose(*c.rec), s.text) << "chunk " << chunk;
      // A copy that shared a part, a list, a storage or a property with its
      // source would not outlive it.
      auto copy = c.rec->cloneHandler();
      // The source is destroyed before the copy is composed. If the copy still pointed into it,
      // the comparison below would read freed memory, which a sanitizer build reports even where
      // the text happens to match.
      c.rec.reset();
      EXPECT_EQ(compose(*copy), s.text) << "clone";
    }
  }
}

// Shows when each requirement is checked. A missing attribute fails at the start tag, while a
// missing child or a list that is too short fails at the end tag, once the contents are known.
// That is why some texts stop after the start tag and others are complete elements.
TEST(LoaderRecords, RequiredAttributesChildrenAndListBoundsFailWithTheirTexts) {
  // Texts that stop at a start tag show the failure comes before any child.
  const struct {
    const char* text;
    // The full text of the failed assertion: the condition, then its message. The list rows use
    // the raw string delimiter x because their text contains "element(s)" followed by a quote, and
    // that pair of characters would end a plain raw string early.
    const char* failure;
  } cases[] = {
      {"<Iterate Count='3'>", R"(Var.size() > 0 && "Unspecified @Var")"},
      {"<Import File=''/>", R"(File.size() > 0 && "Unspecified @File")"},
      {"<SetTimer Ms='5'>", R"(Timer.size() > 0 && "Unspecified @Timer")"},
      {"<ShellConnect Prefix='p'>", R"(Shell.size() > 0 && "Unspecified @Shell")"},
      {"<ShellConnect Shell='s'></ShellConnect>",
       R"x(EndpointList->size() >= 1 && "ShellConnectRec: EndpointList must not contain less than 1 element(s)")x"},
      {"<DirectConnect><Endpoint Service='a' Endpoint='b'/></DirectConnect>",
       R"x(EndpointList->size() >= 2 && "DirectConnectRec: EndpointList must not contain less than 2 element(s)")x"},
      {"<DirectConnect><Endpoint Service='a' Endpoint='b'/><Endpoint Service='a' Endpoint='b'/><Endpoint "
       "Service='a' Endpoint='b'/></DirectConnect>",
       R"x(EndpointList->size() <= 2 && "DirectConnectRec: EndpointList must not contain more than 2 element(s)")x"},
      {"<ShellConnect Shell='s'><Endpoint>", R"(Service.size() > 0 && "Unspecified @Service")"},
      {"<ShellConnect Shell='s'><Endpoint Service='a'>", R"(Endpoint.size() > 0 && "Unspecified @Endpoint")"},
      {"<ApartmentConnect><Local Service='a'>", R"(Endpoint.size() > 0 && "Unspecified @Endpoint")"},
      {"<ApartmentConnect></ApartmentConnect>", R"(Local.get() && "Subtag <Local> is required but not specified")"},
      {"<ApartmentConnect><Local Service='a' Endpoint='b'/></ApartmentConnect>",
       R"(Remote.get() && "Subtag <Remote> is required but not specified")"},
      {"<OpenApartmentMonitor Name='m'><OnReady/></OpenApartmentMonitor>",
       R"(OpenApartment.get() && "Subtag <OpenApartment> is required but not specified")"},
      // inside a stored body the failing element ends the parse of its parent
      {"<OpenApartment><Iterate/></OpenApartment>", R"(Var.size() > 0 && "Unspecified @Var")"},
  };
  for (const auto& c : cases) {
    // One run per case, since a failure leaves the parser in the middle of an element and it could
    // not take the next text.
    LoaderRun run;
    EXPECT_EQ(raised([&] { run.feed(c.text); }), c.failure) << c.text;
    // A record that fails its checks must not reach the operation at all, so the protocol's owner
    // never sees a half-filled one.
    EXPECT_TRUE(run.recorder.calls.empty()) << c.text;
  }
  try {
    LoaderRun run;
    run.feed("<Import/>");
  } catch (const AssertionException& e) {
    EXPECT_EQ(e.info().source, "QcfLoaderProtocols");
  }
}

// An element name that no operation claims becomes a macro call, with its attributes as parameters
// in the order written. The test also covers copying, the written form, the masked log form and
// reset.
TEST(LoaderRecords, CatchAllTakesEveryAttributeAsASubstitutedParameter) {
  // Created before the parse, because it has to be in place when a warning about an attribute
  // would be logged.
  test::LogCapture logs;
  Tokens tokens;
  // The marker stands in an attribute of the element itself and in its body. The two are treated
  // differently: B is read as "V", while the Echo inside keeps "${v}" for the time the body is
  // run.
  auto m = runOne<MergedInvokeMacroRec>("<LogConfig A='1' B='${v}'><Echo Message='${v}'/></LogConfig>", &tokens);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->macroName, "LogConfig");
  EXPECT_EQ(m->tag(), "LogConfig");
  ASSERT_EQ(m->properties.size(), 2u);
  EXPECT_EQ(m->properties[0]->Name, "A");
  EXPECT_EQ(m->properties[0]->Value, "1");
  EXPECT_EQ(m->properties[1]->Name, "B");
  EXPECT_EQ(m->properties[1]->Value, "V");
  EXPECT_EQ(m->body, "<Echo Message='${v}'></Echo>") << "a body is substituted when it runs, not when read";
  // Other records log a warning for an attribute they do not declare. Here each attribute is a
  // parameter, so a count above zero would mean the catch-all had gone through the ordinary
  // attribute check.
  EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "Undefined attribute"), 0);
  EXPECT_EQ(compose(*m), "<LogConfig A='1' B='V'><Echo Message='${v}'></Echo></LogConfig>");

  // The source is changed after the copy was made. If the two shared their property records, the
  // copy would read "changed" instead of "1".
  std::unique_ptr<MergedInvokeMacroRec> copy = m->clone();
  m->properties[0]->Value = "changed";
  EXPECT_EQ(copy->macroName, "LogConfig");
  EXPECT_EQ(copy->properties[0]->Value, "1");

  // The catch-all can also be written under its own class tag. It then takes that tag as the macro
  // name and is not treated as an element without a name.
  auto bare = runOne<MergedInvokeMacroRec>("<MergedInvokeMacro/>");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->macroName, "MergedInvokeMacro");
  EXPECT_TRUE(bare->properties.empty());

  auto login = runOne<MergedInvokeMacroRec>("<Login User='u' Password='p' AdminPassword='q'/>");
  ASSERT_TRUE(login);
  // The log form hides the values of both password attributes and leaves User readable. The 52
  // equals the number of characters in the masked element; with the real one-letter values it has
  // 48. The next check shows that the masking does not touch the record, since composing it still
  // gives the real values.
  EXPECT_EQ(rtest::logForm(*login), "<Login User='u' Password='***' AdminPassword='***'/>(52)");
  EXPECT_EQ(compose(*login), "<Login User='u' Password='p' AdminPassword='q'/>");

  // Reset drops the parameters, the macro name and the element name taken from the text, so the
  // record composes like one fresh from its factory.
  login->reset();
  EXPECT_EQ(compose(*login), "<MergedInvokeMacro/>");
  EXPECT_TRUE(login->macroName.empty());
}

// All nodes of an expression share the class ExprRec, and only operation tells an assignment from
// a sum or a literal. It is set from the element name, so it must survive both the parse and a
// deep copy.
TEST(LoaderRecords, ExpressionNodesTakeTheirOperationFromTheElementName) {
  test::LogCapture logs;
  auto e = runOne<ExpressionRec>(
      "<Expression><AssignTo Variable='x' Bogus='1'><Sum><Literal Value='1'/><Literal Value='2'/></Sum>"
      "</AssignTo></Expression>");
  ASSERT_TRUE(e);
  // An undeclared attribute is reported once, with the element it stood on, and the parse goes on.
  // The assertions below show that the rest of the node was still read.
  EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "Undefined attribute: Bogus, <AssignTo>"), 1);
  auto copy = e->clone();
  // From here on just the copy is alive, so the walk down the tree proves that nodes at every
  // level checked were copied and not shared.
  e.reset();
  ASSERT_EQ(copy->AssignToList.size(), 1u);
  // A borrowed pointer: the list keeps ownership, so assign and sum are valid only while copy
  // exists.
  ExprRec* assign = copy->AssignToList[0];
  EXPECT_EQ(assign->operation, "AssignTo");
  EXPECT_EQ(assign->Variable, "x");
  ASSERT_EQ(assign->OperandList.size(), 1u);
  ExprRec* sum = assign->OperandList[0];
  EXPECT_EQ(sum->operation, "Sum");
  EXPECT_EQ(sum->tag(), "Sum");
  ASSERT_EQ(sum->OperandList.size(), 2u);
  EXPECT_EQ(sum->OperandList[1]->operation, "Literal");
  EXPECT_EQ(sum->OperandList[1]->Value, "2");
}

// A storage body keeps its children as records that can be counted and played out to another
// protocol object, unlike the verbatim bodies, which stay text.
TEST(LoaderRecords, ShellAndApartmentBodiesKeepTheirRecords) {
  auto shell = runOne<OpenShellRec>("<OpenShell Name='MainCtrl'><Connect Service='Nm1' Endpoint='Ctrl0'/></OpenShell>");
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->CreateShell->Name, "MainCtrl");
  // The text gives no BufferSize, so this is the default of the CreateShell part. Name comes from
  // the OpenShell element itself, whose attributes are spread over its parts.
  EXPECT_EQ(shell->CreateShell->BufferSize, 32768);
  ASSERT_EQ(shell->Body->storedCount(), 1u);
  // Receives the stored children of the shell body. Overriding Connect is enough because the body
  // holds nothing else; Service and Endpoint are read through the record's EndpointPart.
  struct Config : ShellConfigProtocol {
    std::vector<std::string> got;
    void Connect(std::unique_ptr<SS_ConnectRec> r) override {
      got.push_back(r->EndpointPart->Service + "/" + r->EndpointPart->Endpoint);
    }
  } config;
  // Taken before the body is played out. The count of 1 checked afterwards shows that delivering
  // one body leaves the other's records alone.
  auto shellCopy = shell->clone();
  shell->Body->deliverAllTo(config);
  EXPECT_EQ(config.got, std::vector<std::string>{"Nm1/Ctrl0"});
  EXPECT_EQ(shellCopy->Body->storedCount(), 1u);

  auto ap = runOne<OpenApartmentRec>(
      "<OpenApartment Name='Ap1' Options=':wait_infinite:'><Property Name='a'/><Property Name='b'/>"
      "</OpenApartment>");
  ASSERT_TRUE(ap);
  EXPECT_EQ(ap->Options, ":wait_infinite:");
  auto apCopy = ap->clone();
  Recorder target;
  // The body calls the matching operation on the target once for each stored record, in document
  // order. Any loader protocol can be the target, so a Recorder serves to check it.
  ap->Body->deliverAllTo(target);
  EXPECT_EQ(target.trace(), (std::vector<std::string>{"Property@Property", "Property@Property"}));
  EXPECT_EQ(apCopy->Body->storedCount(), 2u);

  // A second block of one name replaces the first; a block made by code is
  // written under the element name of its place.
  auto mon = runOne<OpenApartmentMonitorRec>(
      "<OpenApartmentMonitor><OpenApartment/><OnReady><A/></OnReady><OnReady><B/></OnReady>"
      "</OpenApartmentMonitor>");
  ASSERT_TRUE(mon);
  EXPECT_EQ(mon->OnReady->body, "<B></B>");
  // CheckMs is absent from the text, so this is the default.
  EXPECT_EQ(mon->CheckMs, 2000);
  // The block's element name depends on where it sits. Alone it is written as LoaderBlock; once
  // placed in OnExit, the same record is written as OnExit.
  auto block = newLoaderBlockRec();
  EXPECT_EQ(compose(*block), "<LoaderBlock/>");
  block->body = "<Echo></Echo>";
  // The monitor takes ownership and block is empty afterwards, so the body has to be set before
  // this line.
  mon->OnExit.reset(std::move(block));
  EXPECT_EQ(compose(*mon),
            "<OpenApartmentMonitor><OpenApartment></OpenApartment><OnReady><B></B></OnReady><OnExit><Echo></Echo>"
            "</OnExit></OpenApartmentMonitor>");
}

// The factories have to supply the defaults themselves, because an attribute left out of the text
// never reaches the record. Some tags also differ from the class name: SS_ConnectRec is written as
// Connect and CU_ParamRec as Param.
TEST(LoaderRecords, FactoryDefaultsAndUndeclaredAttributes) {
  auto timer = newSetTimerRec();
  EXPECT_EQ(timer->Ms, 100);
  EXPECT_TRUE(timer->Enabled);
  EXPECT_TRUE(timer->Priority);
  auto it = newIterateRec();
  EXPECT_EQ(it->Initial, 0);
  EXPECT_EQ(it->Step, 1);
  EXPECT_EQ(it->Count, 1);
  EXPECT_TRUE(newDeactivateRec()->Enabled);
  EXPECT_EQ(newWaitApartmentDeactivateRec()->WaitMs, 10000);
  EXPECT_EQ(newSS_ConnectRec()->tag(), "Connect");
  EXPECT_EQ(newExprRec()->tag(), "Expr");
  EXPECT_EQ(newOpenCryptRec()->tag(), "OpenCrypt");
  EXPECT_EQ(newCU_ParamRec()->tag(), "Param");

  test::LogCapture logs;
  auto cmd = runOne<ParseProcessCmdLineRec>("<ParseProcessCmdLine x='1' y='2'/>");
  EXPECT_TRUE(cmd);
  // The count matches on the beginning of the message, so x and y add one each. The record still
  // arrives: undeclared attributes are warned about, not refused.
  EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "Undefined attribute: "), 2);
}

// Sends the rows through a single run and compares the whole call list, so a missing, doubled or
// misplaced call shows up too. Each text carries just the attributes and children its record
// requires, since a failed requirement would throw and end the test.
TEST(LoaderProtocol, EveryTagReachesItsOwnOperation) {
  // Expected operation: the element's name, except for the catch-all rows.
  const struct {
    const char* text;
    // Null means that the operation has the same name as the element. The last three rows spell it
    // out, among them the lower-case property: names are matched by case, so it is taken for a
    // macro.
    const char* op;
  } rows[] = {
      {"<Property Name='p'/>", nullptr},
      {"<CreateService Class='C' Name='N'/>", nullptr},
      {"<Select/>", nullptr},
      {"<DefineMacro Macro='m'/>", nullptr},
      {"<Import File='f'/>", nullptr},
      {"<InvokeMacro Macro='m'/>", nullptr},
      {"<InheritMacro Macro='m'/>", nullptr},
      {"<Echo/>", nullptr},
      {"<ShellConnect Shell='s'><Endpoint Service='a' Endpoint='b'/></ShellConnect>", nullptr},
      {"<DirectConnect><Endpoint Service='a' Endpoint='b'/><Endpoint Service='c' Endpoint='d'/></DirectConnect>",
       nullptr},
      {"<CreateLogFileAppender Appender='a' FileName='f'/>", nullptr},
      {"<CreateLogConsoleAppender Appender='a'/>", nullptr},
      {"<CreateLogRollingFileAppender Appender='a' FileName='f'/>", nullptr},
      {"<ConfigureLogAppender Appender='a'/>", nullptr},
      {"<ConfigureLogger Logger='l'/>", nullptr},
      {"<SetTimer Timer='t'/>", nullptr},
      {"<Activate/>", nullptr},
      {"<Deactivate/>", nullptr},
      {"<Expression/>", nullptr},
      {"<Variable Name='v'/>", nullptr},
      {"<Sendto Shell='s'/>", nullptr},
      {"<CreateShell Name='s'/>", nullptr},
      {"<ResText Rid='r'/>", nullptr},
      {"<SetActiveLocale Locale='En'/>", nullptr},
      {"<Iterate Var='i'/>", nullptr},
      {"<ResGroup Prefix='p'/>", nullptr},
      {"<InvokeLoader/>", nullptr},
      {"<OpenSocketServer/>", nullptr},
      {"<ConfigureSocketServer/>", nullptr},
      {"<SetBreakOnKeywords/>", nullptr},
      {"<OpenXmlFileAppender Appender='a' FileName='f'/>", nullptr},
      {"<OpenXmlAppenderStation Appender='a'/>", nullptr},
      {"<InvokeProcess/>", nullptr},
      {"<OpenShell/>", nullptr},
      {"<ConfigureShell/>", nullptr},
      {"<OpenApartment/>", nullptr},
      {"<ConfigureApartment/>", nullptr},
      {"<InvokeQcfLoader/>", nullptr},
      {"<ParseProcessCmdLine/>", nullptr},
      {"<ApartmentConnect><Local Service='a' Endpoint='b'/><Remote Service='c' Endpoint='d'/></ApartmentConnect>",
       nullptr},
      {"<WaitApartmentDeactivate/>", nullptr},
      {"<ExecuteOnce/>", nullptr},
      {"<SetApartmentReady/>", nullptr},
      {"<OpenApartmentMonitor><OpenApartment/></OpenApartmentMonitor>", nullptr},
      {"<ConfigureApartmentMonitor/>", nullptr},
      {"<IndicateApartmentLifecycle/>", nullptr},
      {"<InvokeExternalMacro/>", nullptr},
      {"<MkDir/>", nullptr},
      {"<PropertyFrom/>", nullptr},
      {"<InheritProperty/>", nullptr},
      {"<InheritVariable/>", nullptr},
      {"<RunCrypt/>", nullptr},
      {"<DefineUserCrypt/>", nullptr},
      {"<CU_SetVariable/>", nullptr},
      {"<Translate Rid='r' Cht='t'/>", nullptr},
      {"<ProtectThread/>", nullptr},
      {"<InheritMacroList MacroList='a' Delimiter=','/>", nullptr},
      {"<ExportLanguage/>", nullptr},
      {"<ImportLanguage/>", nullptr},
      {"<LoadProperty/>", nullptr},
      {"<LogConfig Dir='x'/>", "MergedInvokeMacro"},
      {"<property Name='p'/>", "MergedInvokeMacro"},
      {"<MergedInvokeMacro/>", "MergedInvokeMacro"},
  };
  LoaderRun run;
  std::vector<std::string> want;
  for (const auto& r : rows) {
    run.feed(r.text);
    const std::string text = r.text;
    // Cuts the element name out of the text. In "<Property Name='p'/>" the first space is at index
    // 9, so 8 characters from index 1 give "Property". In "<Select/>" the slash at index 7 gives
    // "Select". The search set includes the slash and the bracket because many rows have no
    // attributes.
    const std::string name = text.substr(1, text.find_first_of(" />") - 1);
    // The tag is the element name in each row, including the catch-all ones: "<LogConfig
    // Dir='x'/>" must give "MergedInvokeMacro@LogConfig". A Translate element keeps the tag
    // Translate although its record class is shared with ResText.
    want.push_back((r.op ? r.op : name) + "@" + name);
  }
  EXPECT_EQ(run.recorder.trace(), want);
  for (const Call& c : run.recorder.calls) EXPECT_TRUE(c.rec) << c.op << " got a record of another class";

  // Gives a borrowed pointer to the first record of an operation, or null if there was none; the
  // run keeps ownership. Three rows end in MergedInvokeMacro, so the order of the table decides
  // that the LogConfig one is found.
  auto firstOf = [&](const std::string& op) -> XtagHandler* {
    for (const Call& c : run.recorder.calls)
      if (c.op == op) return c.rec.get();
    return nullptr;
  };
  auto* text = dynamic_cast<ResTextRec*>(firstOf("Translate"));
  ASSERT_TRUE(text);
  // Index 2 selects the text given in Cht, the sole language this row sets.
  EXPECT_EQ(*text->textByIndex(2), "t");
  auto* logConfig = dynamic_cast<MergedInvokeMacroRec*>(firstOf("MergedInvokeMacro"));
  ASSERT_TRUE(logConfig);
  EXPECT_EQ(logConfig->macroName, "LogConfig");
  ASSERT_EQ(logConfig->properties.size(), 1u);
  EXPECT_EQ(logConfig->properties[0]->Name, "Dir");
  EXPECT_EQ(logConfig->properties[0]->Value, "x");
}

// An operation that a class does not override asks delegate for another protocol object and passes
// the record to the same operation there. Without a delegate it raises an assertion instead of
// dropping the record silently.
TEST(LoaderProtocol, UnhandledOperationsGoToTheDelegateOfTheRecordsTag) {
  struct OnlyProperty : QcfLoaderProtocol {
    int properties = 0;
    void Property(std::unique_ptr<PropertyRec>) override { ++properties; }
  } only;
  only.Property(newPropertyRec());
  EXPECT_EQ(only.properties, 1);
  // The record goes down with the exception; the sanitizers see a leak.
  EXPECT_EQ(raised([&] { only.Select(newSelectRec()); }), R"(0 && "No delegate")");

  Recorder target;
  // Overrides no operation, so each call made on it takes the default path. It notes the tag it
  // was asked about and names the target that is to receive the record.
  struct Forwarder : QcfLoaderProtocol {
    QcfLoaderProtocol* to = nullptr;
    std::vector<std::string> asked;
    QcfLoaderProtocol* delegate(const std::string& tag) override {
      asked.push_back(tag);
      return to;
    }
  } fwd;
  fwd.to = &target;
  auto macro = newMergedInvokeMacroRec();
  // Stands in for what the parser does with an unknown element. The delegate is then asked about
  // LogConfig and not about the record's class tag, which lets it choose by macro name.
  macro->setTag("LogConfig");
  fwd.MergedInvokeMacro(std::move(macro));
  fwd.Translate(newResTextRec());
  // The question and the call are independent. Translate asks about "ResText", the tag its factory
  // gave the record, yet the target still gets a Translate call and not a ResText one.
  EXPECT_EQ(fwd.asked, (std::vector<std::string>{"LogConfig", "ResText"}));
  EXPECT_EQ(target.trace(), (std::vector<std::string>{"MergedInvokeMacro@LogConfig", "Translate@ResText"}));
}

// Follows a catch-all record through two storages: the body of InvokeQcfLoader, then the pending
// list of the synchronizing forwarder. The element name and the parameters have to survive both,
// and the order of the three records must stay the same.
TEST(LoaderProtocol, StoragesAndForwardersKeepACatchAllUnderItsOwnName) {
  const char* text = "<InvokeQcfLoader><LogConfig Dir='x'/><Property Name='p'/><Echo Message='e'/></InvokeQcfLoader>";
  auto ap = runOne<InvokeQcfLoaderRec>(text);
  ASSERT_TRUE(ap);
  ASSERT_EQ(ap->Body->storedCount(), 3u);
  EXPECT_EQ(compose(*ap), text);

  // Declared before sync, which receives only a plain pointer to it, so the mutex is destroyed
  // after its user.
  auto mutex = newMutex();
  QcfLoaderProtocolSync_Impl sync(mutex.get(), nullptr);
  // The forwarder does not run the operations, it keeps them. takePending then hands the collected
  // records over as one storage, which can be played out later to the real target.
  ap->Body->deliverAllTo(sync);
  auto pending = sync.takePending();
  ASSERT_TRUE(pending);
  Recorder target;
  pending->deliverAllTo(target);
  EXPECT_EQ(target.trace(),
            (std::vector<std::string>{"MergedInvokeMacro@LogConfig", "Property@Property", "Echo@Echo"}));
  auto* m = dynamic_cast<MergedInvokeMacroRec*>(target.calls[0].rec.get());
  ASSERT_TRUE(m);
  ASSERT_EQ(m->properties.size(), 1u);
  EXPECT_EQ(m->properties[0]->Value, "x");
}

// Covers the outgoing direction: calling an operation on the protocol implementation writes the
// record as an element to the shell's connection.
TEST(LoaderProtocol, SenderWritesACatchAllUnderItsOwnNameAndOtherRecordsUnderTheirTag) {
  auto shell = newDefaultXmlShell();
  auto conn = std::make_unique<rtest::QueuedConnection>();
  // Kept before the connection is moved into the shell. The shell owns the object from then on, so
  // this pointer is valid only as long as the shell holds the connection.
  rtest::QueuedConnection* wire = conn.get();
  shell->connect(std::move(conn));
  QcfLoaderProtocolDummy owner;
  auto sender = newQcfLoaderProtocolImpl(shell.get(), &owner, "Out");

  auto macro = runOne<MergedInvokeMacroRec>("<LogConfig Dir='x' Level='2'/>");
  ASSERT_TRUE(macro);
  sender->MergedInvokeMacro(std::move(macro));
  auto text = newResTextRec();
  text->Rid = "r";
  sender->Translate(std::move(text));
  // The catch-all goes out as LogConfig, the name it was read under. The second record was made by
  // newResTextRec, whose tag is ResText, but it is written as Translate because that operation was
  // called. Writing ResText would make the receiver run a different operation.
  EXPECT_EQ(wire->wire, "<LogConfig Dir='x' Level='2'/><Translate Rid='r'/>");
  // One flush per record sent, so each message leaves at once and does not wait for the next.
  EXPECT_EQ(wire->flushes, 2);
}

// A start-up-like script: properties, macros with bodies, a stored apartment
// body that invokes a macro, a shell with its connection, resource texts.
TEST(LoaderProtocol, StartUpScriptFragmentRoundTripsByteForByte) {
  // Written in the composer's own form, with no white space between elements, because the composed
  // records are joined and compared with it as one string. Bodies kept as text use start and end
  // pairs, while records held in storages use the short form for an empty element.
  const std::string script =
      "<Property Name='domain.app.dir' Value='/tmp/app'/>"
      "<DefineMacro Macro='LogConfig'><ExecuteOnce ProcessProperty='qcf.log.config'><MkDir "
      "Dir='${domain.app.dir}'></MkDir><CreateLogRollingFileAppender Appender='MainLog' "
      "FileName='${domain.app.dir}/${tcase}.log' Size='10000000' Count='10'></CreateLogRollingFileAppender>"
      "<ConfigureLogAppender Appender='MainLog' Threshold='20000'><Logger Logger='(Root)'></Logger>"
      "</ConfigureLogAppender></ExecuteOnce></DefineMacro>"
      "<DefineMacro Macro='Viewer' Local='Y'><LogConfig></LogConfig><SetTimer Timer='poll' Ms='1000'><Echo "
      "Message='${tcase}'></Echo></SetTimer></DefineMacro>"
      "<LogConfig/>"
      "<MkDir Dir='${domain.app.dir}'/>"
      "<OpenShell Name='MainCtrl'><Connect Service='Nm1' Endpoint='Ctrl0'/></OpenShell>"
      "<ResGroup Prefix='Player.'><ResText Rid='NS:Connected' En='CONNECTED' Cht='c'/><Translate Rid='Play' "
      "En='Play'/></ResGroup>"
      "<SetActiveLocale Locale='En'/>"
      "<OpenApartment Name='Ap1'><Property Name='tcase' Value='viewer'/><Viewer Ch='1'/>"
      "<ShellConnect Shell='MainCtrl'><Endpoint Service='Nm1' Endpoint='Ctrl0'/></ShellConnect><Activate/>"
      "</OpenApartment>"
      "<Activate/>";
  LoaderRun run;
  // Pieces of 5 bytes split most names and values of the script, so the parser has to carry its
  // state across many feeds within one element.
  run.feed(script, 5);
  std::string again;
  for (Call& c : run.recorder.calls) {
    ASSERT_TRUE(c.rec) << c.op;
    again += compose(*c.rec);
  }
  EXPECT_EQ(again, script);
  // Ten calls for the ten top-level elements. What is nested, such as Viewer and ShellConnect in
  // the apartment or the macros' bodies, stays inside its parent's record and causes no call until
  // that body is run.
  EXPECT_EQ(run.recorder.trace(),
            (std::vector<std::string>{"Property@Property", "DefineMacro@DefineMacro", "DefineMacro@DefineMacro",
                                      "MergedInvokeMacro@LogConfig", "MkDir@MkDir", "OpenShell@OpenShell",
                                      "ResGroup@ResGroup", "SetActiveLocale@SetActiveLocale",
                                      "OpenApartment@OpenApartment", "Activate@Activate"}));
}

}  // namespace
}  // namespace ks
