/*
 * Runs the BasicTest service inside a loader and checks what its endpoints send, log and refuse.
 * The tests build their services by executing XML fragments, pair BasicTest endpoints with
 * endpoints of a Probe service, and fetch the live endpoint objects to call them directly. What
 * reaches the probes is kept in ProbeLog, which is shared by the whole process, so the two echo
 * tests clear it before and after and read it once the loader has returned. The login test needs
 * no peer: it hands shell events straight to the server endpoint.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "kscore/KsCoreProtocols.gen.h"
#include "qcfloader/services/BasicTestSvc.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using ltest::exec;
using ltest::ProbeLog;
using test::raisedText;

// Resolving a name that has no endpoint yet creates one, which the broadcast test uses to add an
// endpoint without a peer.
QcfEndpoint& endpoint(QcfLoaderCtrl& c, const std::string& service, const std::string& name) {
  auto rec = newEndpointRec();
  rec->Service = service;
  rec->Endpoint = name;
  return c.resolveEndpoint(*rec);
}

std::unique_ptr<EchoRec> echo(const std::string& message) {
  auto rec = newEchoRec();
  rec->Message = message;
  return rec;
}

// The first name belongs to service BT, the second to P. Both are pasted into single-quoted
// attributes unescaped, so they must hold no quotes or markup.
void connectPair(QcfLoaderCtrl& c, const std::string& ours, const std::string& probe) {
  exec(c, "<DirectConnect><Endpoint Service='BT' Endpoint='" + ours + "'/><Endpoint Service='P' Endpoint='" + probe +
              "'/></DirectConnect>");
}

TEST(BasicTestService, BroadcastEchoGoesThroughEveryClientEndpointInKeyOrder) {
  test::LogCapture logs;
  ProbeLog::instance().clear();
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<CreateService Class="BasicTest" Name="BT"/><CreateService Class="Probe" Name="P"/>)");
              connectPair(c, "ClientCtrlB", "CtrlB");
              // B is connected before A, so hits that start with A show key order and not the
              // order of connecting.
              connectPair(c, "ClientCtrlA", "CtrlA");
              auto& b = dynamic_cast<BasicTestClientCtrl&>(endpoint(c, "BT", "ClientCtrlB"));
              b.BroadcastEcho(echo("to all"));
              // An endpoint without a peer ends the loop where it stands: "ClientCtrlAB" sorts before B.
              endpoint(c, "BT", "ClientCtrlAB");
              // The second broadcast visits ClientCtrlA, then ClientCtrlAB, whose missing outbound
              // raises, and never gets to ClientCtrlB. That makes 2 + 1 = 3 hits.
              EXPECT_EQ(raisedText([&] { b.BroadcastEcho(echo("again")); }), "outbound");
            }),
            0);
  const auto hits = ProbeLog::instance().hits();
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].endpoint + "/" + hits[0].message, "CtrlA/to all");
  EXPECT_EQ(hits[1].endpoint + "/" + hits[1].message, "CtrlB/to all");
  EXPECT_EQ(hits[2].endpoint + "/" + hits[2].message, "CtrlA/again");
  EXPECT_EQ(logs.count(log4cplus::INFO_LOG_LEVEL, "triggering: ClientCtrlB"), 1);
  EXPECT_EQ(logs.count(log4cplus::INFO_LOG_LEVEL, "triggering: ClientCtrlAB"), 1);
  ProbeLog::instance().clear();
}

TEST(BasicTestService, CtrlEchoesAndSvrCtrlAnswersWithItsMark) {
  test::LogCapture logs;
  ProbeLog::instance().clear();
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<CreateService Class="BasicTest" Name="BT"/><CreateService Class="Probe" Name="P"/>)");
              connectPair(c, "Ctrl0", "Ctrl9");
              connectPair(c, "SvrCtrl1", "Ctrl8");
              auto& probe9 = dynamic_cast<BasicTestCtrl_Base&>(endpoint(c, "P", "Ctrl9"));
              // The probe sends through its own outbound, so the Echo arrives at BT's Ctrl0, and
              // the reply comes back to the probe and is recorded.
              probe9.outbound()->Echo(echo("plain"));
              auto& probe8 = dynamic_cast<BasicTestCtrl_Base&>(endpoint(c, "P", "Ctrl8"));
              probe8.outbound()->Echo(echo("marked"));
              auto& ctrl = dynamic_cast<BasicTestCtrl&>(endpoint(c, "BT", "Ctrl0"));
              EXPECT_EQ(raisedText([&] { ctrl.BroadcastEcho(echo("x")); }), "0 && \"No delegate\"");
            }),
            0);
  const auto hits = ProbeLog::instance().hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].message, "plain");
  EXPECT_EQ(hits[1].message, "marked==process by server==");
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "connected!!! Name: SvrCtrl1"));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Server: <Echo Message='marked'/>"));
  ProbeLog::instance().clear();
}

// The outcome of the authorizing event for one login: "" accepted, else the text.
std::string authorize(BasicTestSvrCtrl& svr, const std::string& user, const std::string& password) {
  auto event = newQcfShellEvent(kShellAuthorizing);
  auto creds = newSS_ConnectionCredsRec();
  creds->UserName = user;
  creds->Password = password;
  event->setPayload(std::move(creds));
  // The event counts as handled whether the login is accepted or refused; the verdict travels in
  // its text.
  EXPECT_TRUE(svr.handleEvent(*event));
  return event->hasText() ? event->text() : "";
}

TEST(BasicTestService, TheServerAcceptsTheLoginOfItsSettingsOnly) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<CreateService Class="BasicTest" Name="BT"/>)");
              auto& svr = dynamic_cast<BasicTestSvrCtrl&>(endpoint(c, "BT", "SvrCtrl"));
              const std::string rejected = "Incorrect user name or password";
              // The defaults file installed beside the program.
              EXPECT_EQ(authorize(svr, "QpzwKfyk", "QuorBilnex"), "");
              EXPECT_EQ(authorize(svr, "QpzwKfyk", "quorbilnex"), rejected);
              EXPECT_EQ(authorize(svr, "qpzwkfyk", "QuorBilnex"), rejected);
              EXPECT_EQ(authorize(svr, "", ""), rejected);
              // The environment overrides it.
              ::setenv("ZUR_ECHOTEST_PASSWORD", "changed", 1);
              // The same endpoint object now refuses the earlier password, so the settings are
              // looked up at each login and not kept from its creation.
              EXPECT_EQ(authorize(svr, "QpzwKfyk", "QuorBilnex"), rejected);
              EXPECT_EQ(authorize(svr, "QpzwKfyk", "changed"), "");
              // An empty setting accepts nobody, not an empty login.
              ::setenv("ZUR_ECHOTEST_USER", "", 1);
              // The password matches the override, so the refusal comes from the empty user
              // setting alone.
              EXPECT_EQ(authorize(svr, "", "changed"), rejected);
              ::unsetenv("ZUR_ECHOTEST_USER");
              ::unsetenv("ZUR_ECHOTEST_PASSWORD");

              // Without credentials an authorizing event raises instead of being refused, while an
              // event of another type is reported as not handled.
              auto bare = newQcfShellEvent(kShellAuthorizing);
              EXPECT_EQ(raisedText([&] { svr.handleEvent(*bare); }), "creds");
              auto other = newQcfShellEvent(kShellSocketClosed);
              EXPECT_FALSE(svr.handleEvent(*other));
            }),
            0);
}

}  // namespace
}  // namespace ks
