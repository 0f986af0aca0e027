/*
 * Checks how the loader turns XML fragments into services, endpoints and shells, and how these are
 * connected, replaced and refused. Each test runs a lambda in a loader and executes fragments
 * through its control endpoint; failures are compared with the exact text of the condition that
 * raised. Messages enter either through a shell with Sendto or from an endpoint's own outbound
 * with sendFrom(), and are observed in ProbeLog or in a file the shell writes. ProbeLog outlives a
 * loader, so the tests that read it clear it first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kscore/KsCoreProtocols.gen.h"
#include "qcfloader/interpreter/Ldr_Shell.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using ltest::exec;
using ltest::ProbeLog;
using test::raisedText;

// Returns an owning pointer because the record is either read for one lookup or moved into another
// record's EndpointList.
std::unique_ptr<EndpointRec> endpoint(const std::string& service, const std::string& name) {
  auto e = newEndpointRec();
  e->Service = service;
  e->Endpoint = name;
  return e;
}

// The cast is to a reference, so an endpoint of another kind throws std::bad_cast here instead of
// giving a null pointer to the test.
QcfEndpointCommon& resolve(QcfLoaderCtrl& c, const std::string& service, const std::string& name) {
  return dynamic_cast<QcfEndpointCommon&>(c.resolveEndpoint(*endpoint(service, name)));
}

// Sends an Echo through the endpoint's outbound, as the endpoint itself would.
void sendFrom(QcfEndpoint& ep, const std::string& message) {
  auto rec = newEchoRec();
  rec->Message = message;
  // On an endpoint that was never connected, outbound() itself raises, so nothing is sent.
  dynamic_cast<BasicTestCtrl_Base&>(ep).outbound()->Echo(std::move(rec));
}

TEST(LoaderServices, AreCreatedByClassAndNamedOnce) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<CreateService Class="BasicTest" Name="B"/><CreateService Class="Probe" Name="P"/>)");
              QcfEndpointCommon& first = resolve(c, "B", "Ctrl0");
              // The instance is what remains of the name after the type: "Ctrl0" gives "0", and
              // plain "Ctrl" gives an empty string.
              EXPECT_EQ(first.instance(), "0");
              // The first lookup creates the endpoint and later ones find it again, so comparing
              // addresses is a valid identity check.
              EXPECT_EQ(&resolve(c, "B", "Ctrl0"), &first);
              EXPECT_EQ(resolve(c, "B", "Ctrl").instance(), "");
              // The first matching type wins: "CtrlClient" is a Ctrl endpoint.
              EXPECT_NE(dynamic_cast<BasicTestCtrl_Base*>(&resolve(c, "B", "CtrlClient")), nullptr);
              // "ClientCtrl1" does not start with "Ctrl", so it gets past that type and reaches
              // the client one.
              EXPECT_NE(dynamic_cast<BasicTestClientCtrl_Base*>(&resolve(c, "B", "ClientCtrl1")), nullptr);

              // The expected texts are the failing conditions word for word, quotes included, so
              // rewording a check in the loader breaks this table. In the third entry the class
              // differs from that of the existing "B", which shows that the name alone makes a
              // duplicate.
              const struct {
                const char* xml;
                const char* text;
              } failures[] = {
                  {R"(<CreateService Class="QcfLoader" Name="L"/>)", R"(factory && "Undefined CmdServiceFactory")"},
                  {R"(<CreateService Class="Nothing" Name="N"/>)", R"(factory && "Undefined CmdServiceFactory")"},
                  {R"(<CreateService Class="Probe" Name="B"/>)", R"(prev.get() == 0 && "Duplicated CmdService")"},
                  {R"(<ShellConnect Shell="Loader0"><Endpoint Service="X" Endpoint="Ctrl0"/></ShellConnect>)",
                   R"(service && "Undefined service")"},
                  {R"(<ShellConnect Shell="Loader0"><Endpoint Service="B" Endpoint="Other"/></ShellConnect>)",
                   R"(0 && "Undefined endpoint")"},
                  {R"(<ShellConnect Shell="Nowhere"><Endpoint Service="B" Endpoint="Ctrl0"/></ShellConnect>)",
                   R"(shell && "Undefined Ldr_Shell")"},
                  {R"(<ConfigureShell/>)",
                   R"(Name.length()>0 && "Either @Name or @Shell must be specified for <ConfigureShell>")"},
              };
              // All the fragments run in the same loader one after another, so a failed one must
              // leave it able to execute the next.
              for (const auto& f : failures) EXPECT_EQ(raisedText([&] { exec(c, f.xml); }), f.text) << f.xml;
              // A record built in code may name fewer endpoints than a parsed one can.
              auto direct = newDirectConnectRec();
              // One endpoint is one short of the pair that DirectConnect requires, and the check
              // has to come from the method since no parser saw this record.
              direct->EndpointList.append(endpoint("B", "Ctrl7"));
              EXPECT_EQ(raisedText([&] { c.DirectConnect(std::move(direct)); }),
                        R"(EndpointList.size() >= 2 && "DirectConnect needs two endpoints")");
              // The duplicate left the earlier service, and its endpoints, in place.
              EXPECT_EQ(&resolve(c, "B", "Ctrl0"), &first);
            }),
            0);
  // The logged line goes further than the raised text: it adds the name concerned, which is what a
  // script writer needs to find the culprit.
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(Duplicated CmdService": name: B)"));
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(Undefined CmdServiceFactory": name: QcfLoader)"));
}

TEST(LoaderShells, SendtoDeliversItsBodyToTheConnectedEndpointWithCurrentTokens) {
  ProbeLog::instance().clear();
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              // The macro is defined before "word" has a value and still delivers "hello", so
              // tokens in its body are replaced when it runs, not when it is defined. The unknown
              // tag after the Echo is logged and does not stop the script. The shell "Empty" has
              // no endpoint, so even Echo is an undefined tag there.
              exec(c, R"(<CreateService Class="Probe" Name="P"/>
                         <OpenShell Name="S"><QcfConnectionConfig/><Connect Service="P" Endpoint="Ctrl0"/></OpenShell>
                         <DefineMacro Macro="Say"><Sendto Shell="S"><Echo Message="${word}"/><Unknown/></Sendto></DefineMacro>
                         <Property Name="word" Value="hello"/>
                         <Say/>
                         <CreateShell Name="Empty"/>
                         <Sendto Shell="Empty"><Echo Message="lost"/></Sendto>)");
              // Other modules send through a scope, with that scope's tokens.
              ExecutionContextRef scope = ExecutionContextImpl::newChild(c.currentContext());
              auto word = newPropertyRec();
              word->Name = "word";
              word->Value = "ignored";  // the parent's value stays
              scope->setProperty(std::move(word));
              auto send = newSendtoRec();
              send->Shell = "S";
              // The token is looked up through the child scope. Since the parent already holds
              // "word", setting it in the child had no effect, and the text becomes "hello again",
              // not "ignored again".
              send->body = "<Echo Message='${word} again'/>";
              scope->sendto(std::move(send));
            }),
            0);
  // Exactly two messages arrive: neither "lost" nor anything from the unknown tag reaches the
  // probe.
  EXPECT_EQ(ProbeLog::instance().messages(), (ltest::Strings{"hello", "hello again"}));
  EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "Warning, tag not defined: Unknown"));
  EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "Warning, tag not defined: Echo"));
}

TEST(LoaderShells, AReplacedShellLeavesItsEndpointsUnconnectedRatherThanDangling) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              ltest::TempFile out("");
              // The output file records what passes through this shell's connection, so it later
              // tells which sends got through.
              exec(c, "<CreateService Class='Probe' Name='P'/>"
                      "<OpenShell Name='S'><QcfConnectionConfig OutputFileName='" + out.path() +
                      "'/><Connect Service='P' Endpoint='Ctrl0'/></OpenShell>");
              QcfEndpointCommon& ep = resolve(c, "P", "Ctrl0");
              sendFrom(ep, "before");
              // NoReplace keeps the shell and ignores the new body.
              exec(c, R"(<OpenShell Name="S" NoReplace="Y"><SetRecording FileName="/nonexistent/x"/></OpenShell>)");
              // This message lands in the same file as the first, which shows that the shell and
              // its connection are still the old ones.
              sendFrom(ep, "kept");
              // Without NoReplace the same name gives a new shell, and this one has no connection
              // and no endpoint.
              exec(c, R"(<OpenShell Name="S"/>)");
              // The endpoint still has an outbound, so the error differs from that of an endpoint
              // never connected: it is the connection behind the outbound that is missing.
              EXPECT_EQ(raisedText([&] { sendFrom(ep, "after"); }), R"(conn.get() && "Not connected yet")");
              // Losing its shell does not free the endpoint. It still counts as connected and
              // cannot be bound to the new shell.
              EXPECT_EQ(raisedText([&] { exec(c, R"(<ShellConnect Shell="S"><Endpoint Service="P" Endpoint="Ctrl0"/></ShellConnect>)"); }),
                        R"(outbound == 0 && "Already connected!")");
              // The file is read while the loader is still running, so this also relies on sent
              // messages having been written out by now.
              std::ifstream in(out.path());
              std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
              EXPECT_NE(written.find("Message='before'"), std::string::npos) << written;
              EXPECT_NE(written.find("Message='kept'"), std::string::npos) << written;
              EXPECT_EQ(written.find("after"), std::string::npos) << written;
            }),
            0);
}

TEST(LoaderShells, ConfigurationNeedsAConnectionAndAShellCannotReplaceItselfWhileRunning) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              // SetRecording comes without a QcfConnectionConfig before it, so the missing
              // connection is reported and the impossible path never matters.
              EXPECT_EQ(raisedText([&] { exec(c, R"(<OpenShell Name="R"><SetRecording FileName="/nonexistent/x"/></OpenShell>)"); }),
                        R"(conn.get() && "Not connected yet")");
              ltest::TempFile recording("");
              // The body is executed in order: QcfConnectionConfig provides the connection that
              // SetRecording needs. ImmFlush lets the test read the recording while the shell is
              // still open.
              exec(c, "<CreateShell Name='R'/><ConfigureShell Shell='R'><QcfConnectionConfig/>"
                      "<SetRecording FileName='" + recording.path() + "' ImmFlush='Y'/></ConfigureShell>");
              std::ifstream in(recording.path());
              std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
              EXPECT_NE(text.find("<Conversation>"), std::string::npos) << text;
              // "Loader0" is the shell that is executing this very fragment, so replacing it would
              // pull it away from under its own call.
              EXPECT_EQ(raisedText([&] { exec(c, R"(<CreateShell Name="Loader0"/>)"); }),
                        R"(!busy && "Cannot replace a shell that is executing a fragment")");
              // The loader shell still runs fragments.
              exec(c, R"(<Property Name="still" Value="Y"/>)");
              EXPECT_EQ(ltest::prop(c, "still"), "Y");
            }),
            0);
}

TEST(LoaderShells, ShellConnectBindsInOrderAndDirectConnectBindsAPair) {
  ProbeLog::instance().clear();
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              // Ctrl9 is bound to another shell in advance, so that the list below fails in its
              // middle.
              exec(c, R"(<CreateService Class="Probe" Name="P"/><CreateShell Name="S"/>
                         <OpenShell Name="Shared"><Connect Service="P" Endpoint="Ctrl9"/></OpenShell>)");
              EXPECT_EQ(raisedText([&] {
                          exec(c, R"(<ShellConnect Shell="S" Prefix="x">
                                       <Endpoint Service="P" Endpoint="Ctrl1"/>
                                       <Endpoint Service="P" Endpoint="Ctrl9"/>
                                       <Endpoint Service="P" Endpoint="Ctrl2"/>
                                     </ShellConnect>)");
                        }),
                        R"(outbound == 0 && "Already connected!")");
              // The first stays connected, the third was never reached.
              exec(c, R"(<Sendto Shell="S"><Echo Message="to-first"/></Sendto>)");
              // The connecting stops at the second entry and does not undo the first, so Ctrl1
              // received its message while Ctrl2 still has no outbound.
              EXPECT_EQ(raisedText([&] { dynamic_cast<BasicTestCtrl_Base&>(resolve(c, "P", "Ctrl2")).outbound(); }), "outbound");

              exec(c, R"(<DirectConnect>
                           <Endpoint Service="P" Endpoint="CtrlA"/>
                           <Endpoint Service="P" Endpoint="CtrlB"/>
                         </DirectConnect>)");
              // No shell lies between the pair: what CtrlA sends is received by CtrlB, so the hit
              // below carries the name of the receiver.
              sendFrom(resolve(c, "P", "CtrlA"), "a-to-b");
            }),
            0);
  const auto hits = ProbeLog::instance().hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].endpoint, "Ctrl1");
  EXPECT_EQ(hits[0].message, "to-first");
  EXPECT_EQ(hits[1].endpoint, "CtrlB");
  EXPECT_EQ(hits[1].message, "a-to-b");
}

}  // namespace
}  // namespace ks
