/*
 * Runs the loader's socket server end to end over loopback TCP, largely with raw clients whose
 * replies are compared byte for byte. Test bodies run inside runInLoader, build services, shells
 * and a server from XML commands, and play client and server by turns, so they wait by pumping
 * messages until a condition holds. Recorders on the shells collect the numbered events of a
 * login, while the log capture and the probe log show what was said and which endpoint was
 * reached. In the two shared setups the serving shells are opened first, then get their recorders,
 * then their endpoints, and the server that binds them comes last.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/markup/XmlComposer.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/settings/LoaderSettings.h"
#include "qcfloader/socket/Ldr_SocketServer.h"
#include "qcfloader/socket/Ldr_ThreadBuffers.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "qcfloader/tests/socket/SocketTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using ltest::exec;
using ltest::ProbeLog;
using stest::EventRecorder;
using stest::pumpFor;
using stest::pumpUntil;
using stest::echoPassword;
using stest::echoUser;
using stest::kOk;
using stest::RawConnection;

// The values are pasted in unescaped, so they must not hold quotes or markup characters. The
// default user and password are read from the settings anew at each call that omits them.
std::string loginText(const std::string& pin, const std::string& user = echoUser(),
                      const std::string& password = echoPassword()) {
  return "<Login UserName='" + user + "' Password='" + password + "' Pin='" + pin + "'/>";
}

// Looks the server up in the service table under its prefixed key, so "S" is found as
// "SocketServer:S".
Ldr_SocketServer& serverOf(QcfLoaderCtrl& c, const std::string& name = "S") {
  Ldr_SocketServer* s = c.loaderSvc().table().findObject<Ldr_SocketServer>("SocketServer:" + name);
  if (!s) ADD_FAILURE() << "no server " << name;
  return *s;
}

// The servers here listen on port 0, so the real port is known only after opening and has to be
// asked for by server and listener name.
int portOf(QcfLoaderCtrl& c) { return c.loaderSvc().socketServerPort("S", "L"); }

// A client pin of the loader on the shell "Client", towards the server "S".
void bindClient(QcfLoaderCtrl& c, const std::string& user, const std::string& password,
                const std::string& pin = "Echo") {
  // The port is looked up while the command is being built, so "S" must already be open with a
  // listener named "L".
  exec(c, "<ConfigureSocketServer Name='S'><BindOutbound Name='Client' Address='127.0.0.1' Port='" +
              std::to_string(portOf(c)) + "' Pin='" + pin + "' UserName='" + user + "' Password='" + password +
              "'/></ConfigureSocketServer>");
}

// The echo test's server on the shell "Served", a client shell, and a server
// "S" listening on a free port; the recorder sees the served shell's events
// before the endpoint does.
void openEchoServer(QcfLoaderCtrl& c, EventRecorder& served, EventRecorder& client) {
  exec(c, R"(<CreateService Class="BasicTest" Name="BT"/>
             <OpenShell Name="Served"/>
             <OpenShell Name="Client"><Connect Service="BT" Endpoint="ClientCtrl"/></OpenShell>)");
  c.loaderSvc().shellFor("Served").addProtocol(&served);
  c.loaderSvc().shellFor("Client").addProtocol(&client);
  // The served shell gets its endpoint only now, after its recorder, and the server opens after
  // both, so no login can arrive at a half-built shell.
  exec(c, R"(<ShellConnect Shell="Served"><Endpoint Service="BT" Endpoint="SvrCtrl"/></ShellConnect>
             <OpenSocketServer Name="S">
               <ConnectionConfig CheckInterval="50ms" KeepAliveInterval="5000ms"/>
               <ListenTo Port="0" Name="L"/>
               <BindInbound Shell="Served" Pin="Echo"/>
             </OpenSocketServer>)");
}

// Client and server ends live in the same loader. The client endpoint sends its greeting once
// logged in, the server's endpoint returns it with a suffix, and the client's log line for that
// answer proves the whole round trip.
TEST(SocketServer, EchoTestClientLogsInAndGetsItsGreetingAnswered) {
  test::LogCapture logs;
  // An ASSERT inside the lambda leaves only the lambda, not the test. The log checks after it
  // therefore still run, which is why the capture is declared outside.
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EventRecorder served, client;
              openEchoServer(c, served, client);
              bindClient(c, echoUser(), echoPassword());
              ASSERT_TRUE(pumpUntil([&] {
                return logs.contains(log4cplus::INFO_LOG_LEVEL,
                                     "Client: received: <Echo Message='First message==process by server=='/>");
              }));
              // The answer has been logged by now, so both logins are complete and the event lists
              // can be compared exactly instead of by prefix.
              EXPECT_EQ(served.joined(), "1,6,2,0");
              EXPECT_EQ(client.joined(), "1,4,1,7,0");
              // One server object holds both the listener and the outbound pin of this loopback
              // connection, yet the count is expected to be 1, not 2.
              EXPECT_EQ(serverOf(c).processorCount(), 1u);
              // The shells were given plain pointers to recorders that live on this stack, so they
              // are detached before the lambda returns.
              c.loaderSvc().shellFor("Served").removeProtocol(&served);
              c.loaderSvc().shellFor("Client").removeProtocol(&client);
            }),
            0);
  for (const char* line : {"Server.handleEvent(): Authorizing", "Server.handleEvent(): CONNECTED",
                           "handleEvent: CONNECTED", "Server: <Echo Message='First message'/>"})
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, line)) << line;
  // Searches the captured messages of all levels, since the login element carries the password in
  // plain text and must not be logged as it came.
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find(echoPassword()), std::string::npos) << e.message;
}

// Checks the rejection twice: with the loader's own client pin, which keeps retrying, and with a
// raw client, which shows the exact reply and can go on sending after it.
TEST(SocketServer, AWrongPasswordGets401WithTheEndpointsReasonAndNothingReachesTheShell) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EventRecorder served, client;
              openEchoServer(c, served, client);
              bindClient(c, echoUser(), "wrong");
              // The pin tries again at every check (50 ms): on a loaded machine one
              // pump may see two rejections, so each attempt is checked instead.
              ASSERT_TRUE(pumpUntil([&] { return client.count(kShellLoginRejected) >= 1; }));
              // The recorder's types and texts run in parallel, so the same index gives the reason
              // that came with an event.
              for (std::size_t i = 0; i < client.types.size(); ++i) {
                if (client.types[i] == kShellLoginRejected) {
                  EXPECT_EQ(client.texts[i], "Incorrect user name or password");
                }
              }
              // Every attempt is received, authorized and dropped; none connects.
              const std::string seen = served.joined();
              // Builds the expected list by whole attempts until it is at least as long as the
              // recorded one. If the pump stopped within the second attempt, at "1,6,2,1,6,2",
              // attempts grows from "1" over "1,6,2,1" to "1,6,2,1,6,2,1", and the recorded text
              // passes as its prefix. The first condition demands at least one complete attempt.
              std::string attempts = "1";
              while (attempts.size() < seen.size()) attempts += ",6,2,1";
              EXPECT_TRUE(seen.starts_with("1,6,2,1") && attempts.starts_with(seen)) << seen;
              EXPECT_EQ(test::raisedText([&] { c.loaderSvc().shellFor("Served").connection(); }),
                        "conn.get() && \"Not connected yet\"")
                  << "a rejected login leaves the shell without connection";
              // Ends the retries, so that the raw client below is the only one still logging in.
              exec(c, "<ConfigureSocketServer Name='S'><BindOutbound Name='Client' Close='Y'/></ConfigureSocketServer>");

              // What a rejected client sends afterwards is not passed to the shell.
              auto raw = RawConnection::connectTo(portOf(c));
              ASSERT_TRUE(raw);
              raw->send(loginText("Echo", echoUser(), "wrong"));
              EXPECT_EQ(raw->readUntil("/>"),
                        "<LoginResult Status='401' Message='Incorrect user name or password'/>");
              raw->send("<Echo Message='sneaked in'/>");
              // Nothing is expected to happen, so there is no condition to wait for. The pump
              // gives the server time to read the element, and the log check at the end of the
              // test shows that it went no further.
              pumpFor(100);
              EXPECT_FALSE(raw->waitClosed(50)) << "the connection stays open, unbound";
              c.loaderSvc().shellFor("Served").removeProtocol(&served);
              c.loaderSvc().shellFor("Client").removeProtocol(&client);
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL,
                            "Login rejected: status: 401, reason: Incorrect user name or password"));
  // A served Echo is logged at INFO with its message, as the echo test above relies on, so the
  // missing text means that the endpoint did not get it.
  EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "sneaked in"));
}

// Two shells serve the pin "Multi": each accepts every login and answers
// "send:<text>" with an Echo of <text> (so a client can tell which shell it reached).
void openTwoShellServer(QcfLoaderCtrl& c, EventRecorder& a, EventRecorder& b) {
  // The order repeats that of the echo setup: open the shells, attach the recorders, connect the
  // endpoints, and open the server last. Endpoint names differ per shell so that the probe log can
  // tell which one was reached.
  exec(c, R"(<CreateService Class="Probe" Name="P"/><OpenShell Name="A"/><OpenShell Name="B"/>)");
  for (auto [name, rec] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
    // Returning true for the authorizing event is what accepts the login. For other events the
    // recorder answers false and only takes notes.
    rec->react = [](QcfShellEvent& e) { return e.type() == kShellAuthorizing; };
    c.loaderSvc().shellFor(name).addProtocol(rec);
  }
  // The order of the BindInbound lines matters to the tests: for "Multi" shell A comes before B,
  // so the first login is expected on A. B also serves "Other", which lets a test reach it without
  // going through A.
  exec(c, R"(<ShellConnect Shell="A"><Endpoint Service="P" Endpoint="CtrlA"/></ShellConnect>
             <ShellConnect Shell="B"><Endpoint Service="P" Endpoint="CtrlB"/></ShellConnect>
             <OpenSocketServer Name="S">
               <ListenTo Port="0" Name="L"/>
               <BindInbound Shell="A" Pin="Multi"/>
               <BindInbound Shell="B" Pin="Multi"/>
               <BindInbound Shell="B" Pin="Other"/>
             </OpenSocketServer>)");
}

// Returns null only if no connection came about. An unexpected reply is recorded as a failure, but
// the connection is still handed back. The comparison covers the first bytes received up to the
// first "/>", so anything sent ahead of the LoginResult fails it as well.
std::unique_ptr<RawConnection> rawLogin(QcfLoaderCtrl& c, const std::string& pin, const std::string& expected) {
  auto raw = RawConnection::connectTo(portOf(c));
  if (!raw) return nullptr;
  raw->send(loginText(pin));
  EXPECT_EQ(raw->readUntil("/>"), expected) << pin;
  return raw;
}

const char kBusy[] = "<LoginResult Status='501' Message='Specified pin is busy'/>";

// "Multi" has two bindings, so three logins in a row fill both and leave the third client waiting.
// Closing the first connection must then free exactly the place that the third one takes.
TEST(SocketServer, BindingsOfAPinAreTakenInOrderAndFreedWhenTheirConnectionEnds) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EventRecorder a, b, client;
              openTwoShellServer(c, a, b);
              auto first = rawLogin(c, "Multi", kOk);
              auto second = rawLogin(c, "Multi", kOk);
              auto third = rawLogin(c, "Multi", kBusy);
              first->send("<Echo Message='send:from first'/>");
              second->send("<Echo Message='send:from second'/>");
              EXPECT_NE(first->readUntil("<Echo Message='from first'/>"), "");
              EXPECT_NE(second->readUntil("<Echo Message='from second'/>"), "");
              // The front entry belongs to the first client's text and the back entry to the
              // second's, which shows that the bindings were handed out in their configured order,
              // A before B.
              EXPECT_EQ(ProbeLog::instance().hits().front().endpoint, "CtrlA");
              EXPECT_EQ(ProbeLog::instance().hits().back().endpoint, "CtrlB");
              EXPECT_FALSE(third->waitClosed(50)) << "a busy pin leaves the connection open";

              // A client pin that finds the pin busy reports it as event 8.
              exec(c, R"(<OpenShell Name="Client"/>)");
              c.loaderSvc().shellFor("Client").addProtocol(&client);
              bindClient(c, "any", "any", "Multi");
              ASSERT_TRUE(pumpUntil([&] { return client.count(kShellLoginFailed) == 1; }));
              // By the time the pump returns, one more event has followed the failure, so the
              // reason is second from the end: with six events recorded it is at index 4.
              EXPECT_EQ(client.texts[client.types.size() - 2], "Specified pin is busy");
              exec(c, "<ConfigureSocketServer Name='S'><BindOutbound Name='Client' Close='Y'/></ConfigureSocketServer>");

              first->close();
              // Waits for the third event 1. In "1,6,2,0,1,1" the first stands before the login,
              // and the last two come from giving the shell back. Waiting for fewer could compare
              // the list too early.
              ASSERT_TRUE(pumpUntil([&] { return a.count(kShellDisconnected) >= 3; }));
              EXPECT_EQ(a.joined(), "1,6,2,0,1,1") << "replaced, then the binding's end";
              // The same connection that was told "busy" logs in again, so a refused login must
              // leave it fit for another try.
              third->send(loginText("Multi"));
              EXPECT_EQ(third->readUntil("/>"), kOk) << "the first binding is free again";
              c.loaderSvc().shellFor("A").removeProtocol(&a);
              c.loaderSvc().shellFor("B").removeProtocol(&b);
              c.loaderSvc().shellFor("Client").removeProtocol(&client);
            }),
            0);
  // The probe log is one shared instance, so hits left in it would be counted by a later test.
  ProbeLog::instance().clear();
}

// Logging in to "Other" on a connection already bound through "Multi" moves it from shell A to
// shell B. A must see the same ending as after a closed connection, though the socket stays open.
TEST(SocketServer, ASecondLoginRebindsTheConnectionCleanly) {
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EventRecorder a, b;
              openTwoShellServer(c, a, b);
              auto raw = rawLogin(c, "Multi", kOk);
              raw->send(loginText("Other"));
              EXPECT_EQ(raw->readUntil("/>"), kOk);
              EXPECT_EQ(a.joined(), "1,6,2,0,1,1");
              // Drops earlier hits, so that the count of one below proves that A did not hear the
              // element along with B.
              ProbeLog::instance().clear();
              raw->send("<Echo Message='send:where'/>");
              EXPECT_NE(raw->readUntil("<Echo Message='where'/>"), "");
              ASSERT_EQ(ProbeLog::instance().hits().size(), 1u) << "only the shell bound now hears it";
              EXPECT_EQ(ProbeLog::instance().hits()[0].endpoint, "CtrlB");
              c.loaderSvc().shellFor("A").removeProtocol(&a);
              c.loaderSvc().shellFor("B").removeProtocol(&b);
            }),
            0);
  ProbeLog::instance().clear();
}

// Opening a shell under a name in use replaces the old one. The connection bound to the old shell
// must lose its target without being closed, and the binding must serve the new shell.
TEST(SocketServer, ReplacingABoundShellUnbindsItsConnectionAndFreesTheBinding) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EventRecorder a, b, replacement;
              openTwoShellServer(c, a, b);
              auto first = rawLogin(c, "Multi", kOk);
              // Has to come before the replacement: afterwards shellFor("A") finds the new shell,
              // and the recorder could no longer be taken off the old one.
              c.loaderSvc().shellFor("A").removeProtocol(&a);
              exec(c, R"(<OpenShell Name="A"/>)");
              ProbeLog::instance().clear();
              first->send("<Echo Message='send:to the old shell'/>");
              pumpFor(100);
              EXPECT_TRUE(ProbeLog::instance().hits().empty()) << "nothing reaches a shell that is gone";
              EXPECT_FALSE(first->waitClosed(50)) << "the connection stays open, unbound";

              // The binding is free again: the next login takes it, on the new shell.
              replacement.react = [](QcfShellEvent& e) { return e.type() == kShellAuthorizing; };
              // The new shell starts without any protocol, so it needs a recorder that accepts
              // logins before the next client arrives.
              c.loaderSvc().shellFor("A").addProtocol(&replacement);
              exec(c, R"(<ShellConnect Shell="A"><Endpoint Service="P" Endpoint="CtrlNewA"/></ShellConnect>)");
              auto second = rawLogin(c, "Multi", kOk);
              second->send("<Echo Message='send:new'/>");
              EXPECT_NE(second->readUntil("<Echo Message='new'/>"), "");
              ASSERT_EQ(ProbeLog::instance().hits().size(), 1u);
              // A's binding comes first for "Multi", so reaching "CtrlNewA" shows both that it was
              // freed and that it leads to the new shell instead of the old endpoint.
              EXPECT_EQ(ProbeLog::instance().hits()[0].endpoint, "CtrlNewA");
              c.loaderSvc().shellFor("A").removeProtocol(&replacement);
              c.loaderSvc().shellFor("B").removeProtocol(&b);
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "Shell A went away; connection unbound"));
  ProbeLog::instance().clear();
}

// A receiver that fails is treated differently from malformed input: the element is dropped with
// an error in the log, but connection and binding go on.
TEST(SocketServer, AFailingReceiverOfTheBoundShellCostsOnlyItsElement) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EventRecorder a, b;
              openTwoShellServer(c, a, b);
              auto raw = rawLogin(c, "Multi", kOk);
              // The probe endpoint has no receiver for BroadcastEcho: it fails "No delegate".
              raw->send("<BroadcastEcho Message='x'/><Echo Message='send:after'/>");
              EXPECT_NE(raw->readUntil("<Echo Message='after'/>"), "");
              raw->send("<Echo Message='send:next'/>");
              EXPECT_NE(raw->readUntil("<Echo Message='next'/>"), "");
              EXPECT_EQ(a.joined(), "1,6,2,0") << "the binding stays";
              c.loaderSvc().shellFor("A").removeProtocol(&a);
              c.loaderSvc().shellFor("B").removeProtocol(&b);
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Element dropped: "));
  ProbeLog::instance().clear();
}

// The client sends the keep-alive element in four states: before the login, after it, switched off
// through the shell's connection, and switched on again. A second connection covers the delayed
// switch.
TEST(SocketServer, KeepAliveIsEchoedOnlyWhileTheConnectionIsAuthorized) {
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EventRecorder a, b;
              openTwoShellServer(c, a, b);
              XmlShell& shellA = c.loaderSvc().shellFor("A");
              auto raw = RawConnection::connectTo(portOf(c));
              raw->send("<Sx0Ack/>");
              pumpFor(50);
              EXPECT_EQ(raw->takeReceived(), "") << "not before a login";
              raw->send(loginText("Multi"));
              EXPECT_EQ(raw->readUntil("/>"), kOk);
              raw->send("<Sx0Ack/>");
              EXPECT_EQ(raw->readUntil("/>"), "<Sx0Ack/>");
              // The shell's connection is steered by text requests. This one stops the echo
              // without ending the login or closing the socket.
              shellA.connection().control("server:authorized:off");
              raw->send("<Sx0Ack/>");
              pumpFor(50);
              EXPECT_EQ(raw->takeReceived(), "");
              shellA.connection().control("server:authorized:on");
              // An unknown request must neither fail nor change the state, which the echo that
              // follows confirms.
              shellA.connection().control("no such request");
              raw->send("<Sx0Ack/>");
              EXPECT_EQ(raw->readUntil("/>"), "<Sx0Ack/>");

              // Marked delayed-off while the login is received: a 200 leaves the echo off.
              b.react = [](QcfShellEvent& e) {
                if (e.type() == kShellLoginReceived) e.shell().connection().control("server:authorized:delayed_off");
                return e.type() == kShellAuthorizing;
              };
              auto late = rawLogin(c, "Other", kOk);
              late->send("<Sx0Ack/>");
              pumpFor(50);
              EXPECT_EQ(late->takeReceived(), "");
              shellA.removeProtocol(&a);
              c.loaderSvc().shellFor("B").removeProtocol(&b);
            }),
            0);
}

// Puts each kind of ending into a loader of its own, next to a second client that is bound to the
// other shell and must not notice anything.
TEST(SocketServer, ConnectionsThatFailOrAskToCloseAreRemovedAndTheServerKeepsServing) {
  // A null error marks the ending that the shell asks for. It is no failure, so no error line is
  // looked for.
  const struct {
    const char* name;
    const char* input;
    const char* error;
  } cases[] = {
      {"malformed XML", "<Echo Message='x'<", "Inbound.onRead(): [d0208.1]"},
      {"a pin without bindings", "<Login Pin='Nowhere'/>", "Inbound.onRead(): [d0208.1]"},
      {"a LoginResult sent to the server", "<LoginResult Status='200'/>", "Inbound.onRead(): [d0208.1]"},
      {"a bad escape", "~Q", "Inbound.onRead(): [d0208.1]"},
      {"the bound shell asks to close", "<Echo Message='close me'/>", nullptr},
  };
  for (const auto& k : cases) {
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                EventRecorder a, b;
                openTwoShellServer(c, a, b);
                // Logs in under "Other" and so occupies B, which leaves A for the failing client.
                // With both connected the server has two processors, and the count of 1 below
                // means that only the failing one went.
                auto other = rawLogin(c, "Other", kOk);
                auto failing = rawLogin(c, "Multi", kOk);
                XmlShell& shellA = c.loaderSvc().shellFor("A");
                // Requested ahead of the input, through the connection that the login has just
                // bound to shell A.
                if (!k.error) shellA.connection().control("server:close");
                failing->send(k.input);
                EXPECT_TRUE(failing->waitClosed());
                EXPECT_TRUE(pumpUntil([&] { return serverOf(c).processorCount() == 1; }));
                EXPECT_EQ(a.joined(), "1,6,2,0,1,1") << "the shell is given back";
                other->send("<Echo Message='send:still served'/>");
                EXPECT_NE(other->readUntil("<Echo Message='still served'/>"), "");
                shellA.removeProtocol(&a);
                c.loaderSvc().shellFor("B").removeProtocol(&b);
              }),
              0)
        << k.name;
    if (k.error) {
      EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, k.error)) << k.name;
    }
    // Two logins were answered in each round, and one case even sends a LoginResult in, yet none
    // of these elements may show up at INFO.
    EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "<LoginResult Status")) << k.name;
  }
  ProbeLog::instance().clear();
}

// Four rounds of 50 clients, in mixed states and with two ways of leaving, must bring the
// processor count back to zero each time and the thread's socket count back to its start value.
TEST(SocketServer, TwoHundredClientsComingAndGoingLeaveNothingBehind) {
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EventRecorder a, b;
              openTwoShellServer(c, a, b);
              // Taken off their shells however the test ends: a failed check
              // returns early, and the shells outlive the recorders.
              struct Unregister {
                QcfLoaderCtrl& c;
                EventRecorder& a;
                EventRecorder& b;
                // The guard is declared after the recorders, so it is destroyed before them and
                // the pointers are still valid here.
                ~Unregister() {
                  c.loaderSvc().shellFor("A").removeProtocol(&a);
                  c.loaderSvc().shellFor("B").removeProtocol(&b);
                }
              } unregister{c, a, b};
              // Taken after the server has opened, so its listening socket is part of the base
              // value.
              const std::size_t sockets = Ldr_ThreadSpecific::current().socketCount();
              for (int round = 0; round < 4; ++round) {
                std::vector<std::unique_ptr<RawConnection>> clients;
                for (int i = 0; i < 50; ++i) {
                  clients.push_back(RawConnection::connectTo(portOf(c)));
                  ASSERT_TRUE(clients.back());
                  // Of 50 clients, 17 log in (0, 3, 6 and so on), 17 send elements without a
                  // login, and 16 stay silent. Client 0 asks for "Other", 3 for "Multi", 6 for
                  // "Other" again. That makes 17 logins for three bindings, so busy replies are
                  // part of the load.
                  if (i % 3 == 0) clients.back()->send(loginText(i % 2 ? "Multi" : "Other"));
                  if (i % 3 == 1) clients.back()->send("<Sx0Ack/><Echo Message='unbound'/>");
                }
                // All 50 must have been accepted before any leaves, otherwise the zero awaited
                // below could be reached while connections are still queued.
                ASSERT_TRUE(pumpUntil([&] { return serverOf(c).processorCount() == 50; }));
                for (std::size_t i = 0; i < clients.size(); ++i) {
                  // Odd clients abort the connection and even ones close it normally, so the
                  // server meets both kinds of ending in the same round.
                  if (i % 2)
                    clients[i]->reset();
                  else
                    clients[i]->close();
                }
                ASSERT_TRUE(pumpUntil([&] { return serverOf(c).processorCount() == 0; })) << "round " << round;
              }
              // Pumped for as well, because the sockets need not be gone at the moment when the
              // processor count reaches zero.
              EXPECT_TRUE(pumpUntil([&] { return Ldr_ThreadSpecific::current().socketCount() == sockets; }));
              EXPECT_EQ(rawLogin(c, "Multi", kOk) != nullptr, true) << "every binding is free again";
            }),
            0);
}

// Covers the server going away while a client is bound: the shell must get its closing events and
// a connection that can still be written to.
TEST(SocketServer, DeletingTheServerGivesItsBoundShellsBack) {
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EventRecorder a, b;
              openTwoShellServer(c, a, b);
              auto raw = rawLogin(c, "Multi", kOk);
              // Removes the table entry and drops the object within this statement. The event
              // check that follows does not pump, so the shell must be given back during the
              // destruction itself.
              c.loaderSvc().table().set("SocketServer:S", nullptr).reset();
              EXPECT_EQ(a.joined(), "1,6,2,0,1,1");
              auto echo = newEchoRec();
              echo->setTag("Echo");
              // The shell writes into a dummy now, not into a socket that is gone.
              echo->compose(c.loaderSvc().shellFor("A").connection().composer());
              c.loaderSvc().shellFor("A").connection().composer().flush();
              EXPECT_TRUE(raw->waitClosed());
              EXPECT_EQ(c.loaderSvc().socketServerPort("S", "L"), -1);
              c.loaderSvc().shellFor("A").removeProtocol(&a);
              c.loaderSvc().shellFor("B").removeProtocol(&b);
            }),
            0);
}

// No recorder is attached here, so nothing answers the authorizing event. An unanswered login must
// count as refused, with a default reason in place of one from an endpoint.
TEST(SocketServer, ShellsWhoseEndpointsIgnoreTheLoginAcceptNobody) {
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, R"(<CreateService Class="BasicTest" Name="BT"/>
                         <OpenShell Name="Plain"><Connect Service="BT" Endpoint="Ctrl"/></OpenShell>
                         <OpenSocketServer Name="S"><ListenTo Port="0" Name="L"/>
                           <BindInbound Shell="Plain" Pin="Plain"/></OpenSocketServer>)");
              rawLogin(c, "Plain", "<LoginResult Status='401' Message='Login not accepted'/>");
            }),
            0);
}

// Goes through the configuration commands themselves: unknown names, a server that fails halfway,
// a listener that has to look for its port, and client pins that never connect.
TEST(SocketServer, TagsAndListenersFailAndNameAsTheyShould) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              EXPECT_EQ(test::raisedText([&] { exec(c, "<ConfigureSocketServer Name='Nope'/>"); }), "obj");
              EXPECT_EQ(test::raisedText([&] {
                          exec(c, R"(<OpenSocketServer Name="Bad"><ListenTo Port="0" Name="L"/>
                                      <BindInbound Shell="Missing" Pin="P"/></OpenSocketServer>)");
                        }),
                        "shell && \"Undefined Ldr_Shell\"");
              EXPECT_EQ(c.loaderSvc().socketServerPort("Bad", "L"), -1) << "a server that failed to open is not kept";

              // A listener without a name is known by its configured address and port,
              // and tells the port it found.
              stest::RawListener taken;
              exec(c, "<OpenSocketServer Name='S'><ListenTo Automatic='Y' Port='" + std::to_string(taken.port()) +
                          "'/></OpenSocketServer>");
              const std::string name = "127.0.0.1:" + std::to_string(taken.port());
              const int found = c.loaderSvc().socketServerPort("S", name);
              EXPECT_GT(found, taken.port());
              // Said at INFO, for whoever started the server to reach it.
              EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL,
                                        "listener " + name + " listens on 127.0.0.1:" + std::to_string(found)));
              EXPECT_EQ(c.loaderSvc().socketServerPort("S", "other"), -1);
              EXPECT_EQ(c.loaderSvc().socketServerPort("none", name), -1);

              // Closing a client pin that was never opened still gives its shell a dummy connection.
              EventRecorder events;
              exec(c, R"(<OpenShell Name="Lone"><QcfConnectionConfig/></OpenShell>)");
              c.loaderSvc().shellFor("Lone").addProtocol(&events);
              exec(c, "<ConfigureSocketServer Name='S'><BindOutbound Name='Lone' Close='Y'/></ConfigureSocketServer>");
              EXPECT_EQ(events.joined(), "1");

              // Host names are not resolved: the pin is refused, nothing connects.
              for (const char* address : {"localhost", "", "127.0.0.1.5"})
                exec(c, std::string("<ConfigureSocketServer Name='S'><BindOutbound Name='Lone' Address='") + address +
                            "' Port='1'/></ConfigureSocketServer>");
              // Leaves time for a connect attempt, which would add events to the recorder's list.
              pumpFor(100);
              EXPECT_EQ(events.joined(), "1") << "no connect attempt";
              c.loaderSvc().shellFor("Lone").removeProtocol(&events);
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "obj: Nope"));
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL,
                            "BindOutbound refused: not a dotted IPv4 address: localhost, pin: Lone"));
  // One warning for each of the three addresses, so none was refused silently or reported twice.
  EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "BindOutbound refused: "), 3);
}

}  // namespace
}  // namespace ks
