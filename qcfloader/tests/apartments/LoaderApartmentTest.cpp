/*
 * Runs small loader scripts in a "Creator" or default apartment and checks how the apartments they
 * open start, signal readiness, exchange calls and end. Each script goes through
 * ltest::runInLoader and exec, and what happens on the other threads is read back from recorded
 * lifecycle events, probe hits and captured log lines. ProbeLog and the gates are shared by the
 * whole process, so tests that use them reset them first. Gates hold a body at a chosen Echo,
 * which lets a test look at the creator while the body is provably unfinished.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/execution/Apartment.h"
#include "qcfloader/services/ObjectManager.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using ltest::exec;
using ltest::LifecycleLog;
using ltest::ProbeLog;
using ltest::Strings;
using test::raisedText;

// Polls until `done` holds (up to 10 s).
template <typename F>
bool eventually(F&& done) {
  // 1000 rounds of 10 ms give the 10 s. The condition is tested before each sleep, so one that
  // already holds costs no wait. It runs on the calling thread, once per round, and may therefore
  // do work of its own, such as pumping that thread's messages.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(LoaderApartments, RunTheirBodyOnANewThreadThroughTheirLifecycle) {
  // Declared outside the loader run because Creator/exit is recorded only as that run ends and is
  // checked after it.
  LifecycleLog events;
  ProbeLog::instance().clear();
  win::DWORD creator = 0;
  EXPECT_EQ(ltest::runInLoader(
                [&](QcfLoaderCtrl& c) {
                  creator = win::GetCurrentThreadId();
                  // The raw string hands ${x} to the loader unexpanded. The first Echo shows that
                  // a property of the creator is unknown in the new apartment; InheritProperty
                  // then copies x under the name y, so the second Echo prints the value. The Echo
                  // after Activate can run only once the apartment's loop has ended.
                  exec(c, R"(<Property Name="x" Value="from-creator"/>
                             <OpenApartment Name="Ap1">
                               <CreateService Class="Probe" Name="P"/>
                               <OpenShell Name="S"><Connect Service="P" Endpoint="Ctrl0"/></OpenShell>
                               <Sendto Shell="S"><Echo Message="${x}"/></Sendto>
                               <InheritProperty Name="y" Property="x"/>
                               <Sendto Shell="S"><Echo Message="${y}"/></Sendto>
                               <IndicateApartmentLifecycle Event="busy"/>
                               <Activate/>
                               <Sendto Shell="S"><Echo Message="after-loop"/></Sendto>
                             </OpenApartment>)");
                  // The creator was released by Activate, which fires "/ready"
                  // right after it lets the creator go.
                  EXPECT_TRUE(events.waitFor("Ap1/ready"));
                  // The whole list is compared, so this also proves that the loop is still
                  // running: neither stopping nor exit has been recorded yet.
                  EXPECT_EQ(events.of("Ap1/"), (Strings{"Ap1/starting", "Ap1/busy", "Ap1/ready"}));
                  exec(c, R"(<WaitApartmentDeactivate Name="Ap1"/>)");
                  // WaitApartmentDeactivate returns after the thread has finished, so both closing
                  // events can be checked without a further wait.
                  EXPECT_EQ(events.of("Ap1/"),
                            (Strings{"Ap1/starting", "Ap1/busy", "Ap1/ready", "Ap1/stopping", "Ap1/exit"}));
                },
                "Creator"),
            0);
  const auto hits = ProbeLog::instance().hits();
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(hits.size(), 3u);
  // Not inherited as its own property, but copied on request.
  EXPECT_EQ(hits[0].message, "${x}");
  EXPECT_EQ(hits[1].message, "from-creator");
  EXPECT_EQ(hits[2].message, "after-loop");
  EXPECT_NE(hits[0].thread, creator);
  // The creator never runs Activate, so it reports neither ready nor stopping.
  EXPECT_EQ(events.of("Creator/"), (Strings{"Creator/starting", "Creator/exit"}));
}

TEST(LoaderApartments, NoWaitReleasesTheCreatorBeforeTheBodyAndPropertiesCanBeInherited) {
  LifecycleLog events;
  ProbeLog::instance().clear();
  // With the gates closed, an Echo of "wait:ap2" blocks its thread until openGate("ap2") is
  // called.
  ltest::closeGates();
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, R"(<Property Name="x" Value="inherited"/>
                         <OpenApartment Name="Ap2" NoWait="Y" InheritProperties="Y">
                           <CreateService Class="Probe" Name="P"/>
                           <OpenShell Name="S"><Connect Service="P" Endpoint="Ctrl0"/></OpenShell>
                           <Sendto Shell="S"><Echo Message="wait:ap2"/><Echo Message="${x}"/></Sendto>
                         </OpenApartment>)");
              // The body is held inside its first Echo while the creator goes on.
              EXPECT_TRUE(eventually([] { return ProbeLog::instance().messages() == Strings{"wait:ap2"}; }));
              // Opened from the creator's own code: had OpenApartment waited for the body, this
              // line could not be reached while the body was still held.
              ltest::openGate("ap2");
              EXPECT_TRUE(events.waitFor("Ap2/exit"));
            }),
            0);
  EXPECT_EQ(ProbeLog::instance().messages(), (Strings{"wait:ap2", "inherited"}));
  // A body that ends without Activate goes from starting directly to exit.
  EXPECT_EQ(events.of("Ap2/"), (Strings{"Ap2/starting", "Ap2/exit"}));
}

TEST(LoaderApartments, SetApartmentReadyReleasesTheCreatorBeforeTheBodyEnds) {
  LifecycleLog events;
  ProbeLog::instance().clear();
  ltest::closeGates();
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              // Taken before OpenApartment so that the measured time covers the creator's whole
              // wait. The bound of 8 s below lies under the 10 s limit, so a release by timeout
              // would fail the check.
              const auto before = std::chrono::steady_clock::now();
              exec(c, R"(<OpenApartment Name="Ap8">
                           <CreateService Class="Probe" Name="P"/>
                           <OpenShell Name="S"><Connect Service="P" Endpoint="Ctrl0"/></OpenShell>
                           <SetApartmentReady/>
                           <Sendto Shell="S"><Echo Message="wait:ap8"/></Sendto>
                         </OpenApartment>)");
              // Released by the signal, not by the start-up limit of 10 s.
              EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));
              // The gate is still closed here, so the body cannot have passed its Echo, and no
              // timing is involved in this check.
              EXPECT_TRUE(events.of("Ap8/exit").empty()) << "the body still runs";
              ltest::openGate("ap8");
              EXPECT_TRUE(events.waitFor("Ap8/exit"));
            }),
            0);
  EXPECT_EQ(ProbeLog::instance().messages(), Strings{"wait:ap8"});
}

TEST(LoaderApartments, WaitInfiniteHoldsTheCreatorPastTheStartUpLimitUntilTheApartmentIsReady) {
  LifecycleLog events;
  ProbeLog::instance().clear();
  ltest::closeGates();
  // Lives outside the lambda so that it can be joined after the loader run. Destroying a
  // std::thread that is still joinable would terminate the process.
  std::thread opener;
  std::chrono::steady_clock::duration held{};
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              const auto before = std::chrono::steady_clock::now();
              // Held in its body for longer than the 10 s a creator waits by
              // default, counted from here: a loaded machine may take a while
              // to get this far.
              opener = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(10500));
                ltest::openGate("ap9");
              });
              // SetApartmentReady comes after the gated Echo, so the creator can be released by
              // the signal only once the gate opens at about 10.5 s. Without wait_infinite the 10
              // s limit would release it earlier.
              exec(c, R"(<OpenApartment Name="Ap9" Options=":wait_infinite:">
                           <CreateService Class="Probe" Name="P"/>
                           <OpenShell Name="S"><Connect Service="P" Endpoint="Ctrl0"/></OpenShell>
                           <Sendto Shell="S"><Echo Message="wait:ap9"/></Sendto>
                           <SetApartmentReady/>
                           <Sendto Shell="S"><Echo Message="after"/></Sendto>
                         </OpenApartment>)");
              held = std::chrono::steady_clock::now() - before;
              EXPECT_TRUE(events.waitFor("Ap9/exit"));
            }),
            0);
  opener.join();
  // The opener starts after the clock is read and sleeps 10500 ms, so a correct wait lasts at
  // least about that long. The bound allows 100 ms of slack and still lies above the 10 s limit.
  EXPECT_GE(held, std::chrono::milliseconds(10400));
  EXPECT_EQ(ProbeLog::instance().messages(), (Strings{"wait:ap9", "after"}));
}

TEST(LoaderApartments, AFailureInsideAnApartmentEndsOnlyThatThread) {
  LifecycleLog events;
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              // NoWait lets the creator go on whatever becomes of the body, which fails at its
              // only tag.
              exec(c, R"(<OpenApartment Name="Ap3" NoWait="Y"><NoSuchMacro/></OpenApartment>)");
              EXPECT_TRUE(events.waitFor("Ap3/exit"));
              // A failing tag sent into a running apartment is logged there
              // and its loop goes on.
              exec(c, R"(<OpenApartment Name="Ap4"><Activate/></OpenApartment>
                         <ConfigureApartment Name="Ap4"><NoSuchMacro/></ConfigureApartment>
                         <ConfigureApartment Name="Ap4"><IndicateApartmentLifecycle Event="alive"/></ConfigureApartment>
                         <ConfigureApartment Name="Missing"><IndicateApartmentLifecycle Event="x"/></ConfigureApartment>
                         <ConfigureApartment Name="Missing"><Property Name="dbPassword" Value="hunter2"/>
                           <Variable Name="RootPASSWORD" Value="hunter3"/></ConfigureApartment>
                         <WaitApartmentDeactivate Name="Missing"/>)");
              // This event is sent after the failing tag, so its arrival shows that the loop
              // outlived the failure.
              EXPECT_TRUE(events.waitFor("Ap4/alive"));
              exec(c, R"(<WaitApartmentDeactivate Name="Ap4"/><Property Name="goesOn" Value="Y"/>)");
              // Requests to a missing apartment only log a warning; the property set afterwards
              // shows that the creator's script was not cut short.
              EXPECT_EQ(ltest::prop(c, "goesOn"), "Y");
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(Caught exception:AssertionException(res && "Undefined macro")"));
  // A body that fails ends its thread with 127, while Ap4, whose failure happened inside its loop,
  // ends with 0.
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Ap3 threadProc(): 127"));
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "ConfigureApartment: failed: "));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Ap4 threadProc(): 0"));
  // Three tags name the apartment "Missing": two ConfigureApartment and one
  // WaitApartmentDeactivate.
  EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "Apartment not exist or already terminated: "), 3);
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "<Property Name='dbPassword' Value='***'/>"));
  // Both secret values start with "hunter", so one search covers the Property and the Variable,
  // whose names spell "password" in different case.
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("hunter"), std::string::npos) << e.message;
}

TEST(LoaderApartments, ApartmentConnectDeliversEachSidesCallsOnTheOtherThread) {
  ProbeLog::instance().clear();
  test::LogCapture logs;
  win::DWORD origin = 0;
  win::DWORD target = 0;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              origin = win::GetCurrentThreadId();
              // The first connection joins P here with Q on Ap5's thread. The second has P on both
              // sides, and its calls arrive on this same thread, so it covers an apartment
              // connected to itself.
              exec(c, R"(<CreateService Class="Probe" Name="P"/>
                         <OpenApartment Name="Ap5"><CreateService Class="Probe" Name="Q"/><Activate/></OpenApartment>
                         <ApartmentConnect Target="Ap5"><Local Service="P" Endpoint="Ctrl0"/><Remote Service="Q" Endpoint="Ctrl0"/></ApartmentConnect>
                         <ApartmentConnect Target="T"><Local Service="P" Endpoint="Ctrl1"/><Remote Service="P" Endpoint="Ctrl2"/></ApartmentConnect>)");
              auto send = [&](const std::string& ep, const std::string& message) {
                auto where = newEndpointRec();
                where->Service = "P";
                where->Endpoint = ep;
                auto rec = newEchoRec();
                rec->Message = message;
                // Calling through outbound() sends the message over the connection to the peer
                // endpoint instead of into P. The cast is to a reference, so an endpoint of
                // another type throws std::bad_cast.
                dynamic_cast<BasicTestCtrl_Base&>(c.resolveEndpoint(*where)).outbound()->Echo(std::move(rec));
              };
              // Q answers back through its own outbound into this apartment.
              send("Ctrl0", "send:back");
              send("Ctrl1", "self");
              // Nothing is pumped here, so this first hit has to come from Ap5, which runs its own
              // loop.
              EXPECT_TRUE(eventually([] { return ProbeLog::instance().hits().size() >= 1; }));
              // Calls to this apartment wait for its loop.
              EXPECT_TRUE(eventually([] {
                // This thread is busy with the test and not in a loop, so each poll has to
                // dispatch its queued calls. The three hits awaited are "send:back" at Q, the
                // "back" it answers with, and "self".
                currentApartment().pumpMessages();
                return ProbeLog::instance().hits().size() >= 3;
              }));
              EXPECT_EQ(raisedText([&] {
                          exec(c, R"(<ApartmentConnect Target="Nowhere"><Local Service="P" Endpoint="Ctrl3"/><Remote Service="P" Endpoint="Ctrl4"/></ApartmentConnect>)");
                        }),
                        R"(target.get() && "Apartment not found")");
              exec(c, R"(<WaitApartmentDeactivate Name="Ap5"/>)");
            }),
            0);
  for (const auto& h : ProbeLog::instance().hits()) {
    if (h.message == "send:back") {
      EXPECT_EQ(h.endpoint, "Ctrl0");
      target = h.thread;
    }
  }
  // target keeps its initial 0 if "send:back" was never recorded, so this check must come before
  // the comparison with origin means anything.
  EXPECT_NE(target, 0u);
  EXPECT_NE(target, origin);
  for (const auto& h : ProbeLog::instance().hits()) {
    if (h.message == "back") {
      EXPECT_EQ(h.thread, origin);
    }
    if (h.message == "self") {
      EXPECT_EQ(h.endpoint, "Ctrl2");
      EXPECT_EQ(h.thread, origin);
    }
  }
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Ldr_ApartmentConnect: connecting: "));
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(target.get() && "Apartment not found": <ApartmentConnect)"));
}

TEST(LoaderApartments, AFailedApartmentConnectFailsAtTheOriginAndTheTargetGoesOn) {
  LifecycleLog events;
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, R"(<CreateService Class="Probe" Name="P"/><OpenApartment Name="Ap7"><Activate/></OpenApartment>)");
              // Only the remote service is missing, so the lookup fails on the target's side, yet
              // the error is raised from exec in the origin.
              EXPECT_EQ(raisedText([&] {
                          exec(c, R"(<ApartmentConnect Target="Ap7"><Local Service="P" Endpoint="Ctrl0"/>
                                     <Remote Service="Missing" Endpoint="Ctrl0"/></ApartmentConnect>)");
                        }),
                        R"(service && "Undefined service")");
              exec(c, R"(<ConfigureApartment Name="Ap7"><IndicateApartmentLifecycle Event="alive"/></ConfigureApartment>)");
              EXPECT_TRUE(events.waitFor("Ap7/alive")) << "the target's loop goes on";
              exec(c, R"(<WaitApartmentDeactivate Name="Ap7"/>)");
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Ldr_ApartmentConnect: failed: "));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Ap7 threadProc(): 0"));
  EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "exited<ApartmentConnect"));
}

TEST(LoaderApartments, ShutdownEndsEveryApartmentThatWasLeftRunning) {
  LifecycleLog events;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl& c) {
              exec(c, R"(<OpenApartment Name="Left1"><Activate/></OpenApartment>
                         <OpenApartment Name="Left2" NoWait="Y"><Activate/></OpenApartment>)");
            }),
            0);
  // Left2 was opened with NoWait and may not have reached its loop when the loader run returns.
  // Waiting for ready fixes the order of events checked below. Left1 needs no such wait, since its
  // creator was held until Activate.
  EXPECT_TRUE(events.waitFor("Left2/ready"));
  EXPECT_TRUE(events.of("Left1/exit").empty());
  stopRemainingApartments(10000);
  // Read without waiting: stopRemainingApartments is expected to return only after both threads
  // have recorded their exit.
  EXPECT_EQ(events.of("Left1/"), (Strings{"Left1/starting", "Left1/ready", "Left1/stopping", "Left1/exit"}));
  EXPECT_EQ(events.of("Left2/"), (Strings{"Left2/starting", "Left2/ready", "Left2/stopping", "Left2/exit"}));
}

TEST(LoaderApartments, OnlyTheRealPrimaryOwnsTheObjectManager) {
  LifecycleLog events;
  ltest::testBootstrap().sawObjectManager = 0;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              // The name "Primary" alone must not make an apartment the primary one: the counter
              // reset above has to stay at 0 after this run.
              exec(c, R"(<OpenApartment Name="Primary" NoWait="Y"/>)");
              EXPECT_TRUE(events.waitFor("Primary/exit"));
            }),
            0);
  EXPECT_EQ(ObjectManagerImpl::current(), nullptr);
  EXPECT_EQ(ltest::testBootstrap().sawObjectManager.load(), 0);

  ltest::testArgs().arguments = {};
  int result = -1;
  win::HTHREAD handle;
  // The lambda writes result on the new thread. It is read only after the wait on the handle,
  // which orders the two accesses, and the initial -1 tells a run that never finished from a
  // return of 0.
  win::StartThread([&] { result = runPrimaryApartment(&ltest::testArgs()); }, &handle);
  win::WaitForSingleObject(handle, win::INFINITE);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ltest::testBootstrap().sawObjectManager.load(), 1);
  EXPECT_EQ(ObjectManagerImpl::current(), nullptr);
}

}  // namespace
}  // namespace ks
