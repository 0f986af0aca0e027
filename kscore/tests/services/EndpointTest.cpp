/*
 * Exercises endpoints opened by name from a service: lookup, the ways of connecting two of them or
 * one to a shell, and the forwarder that carries calls to the endpoint's apartment thread. A test
 * service creates endpoints that log what they receive, so a call sent through one side's outbound
 * can be checked in the other side's log. The threaded tests call checkApartmentFacility() on the
 * apartment's own thread before anyone asks for the synchronized queue, and let the apartment run
 * to deliver what was queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "kscore/services/QcfEndpointBase.h"
#include "kscore/tests/KsTestRecords.gen.h"
#include "kscore/tests/execution/ApartmentTestSupport.h"
#include "kscore/tests/records/RecordTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::raisedText;

using test::item;

// Records what reaches it and on which thread.
class Ctrl : public TestCtrl_Base {
 public:
  using TestCtrl_Base::TestCtrl_Base;
  // "fail" raises before the log is touched, so a refused record leaves no trace in it.
  void Item(std::unique_ptr<ItemRec> r) override {
    if (r->V == "fail") KS_FAIL("refused");
    log.add(r->V);
    lastThread = win::GetCurrentThreadId();
  }
  void onConnected() override { log.add("connected"); }
  void onDisconnected() override { log.add("disconnected"); }
  test::RunLog log;
  std::atomic<win::DWORD> lastThread{0};
};

class Other : public TestOtherCtrl_Base {
 public:
  using TestOtherCtrl_Base::TestOtherCtrl_Base;
};

class Service : public TestSvc_Base {
 protected:
  std::unique_ptr<TestCtrl_Base> createCtrl() override { return std::make_unique<Ctrl>(this); }
  std::unique_ptr<TestOtherCtrl_Base> createOther() override { return std::make_unique<Other>(this); }
};

// The cast holds only for names that lead to createCtrl(), those starting with "Ctrl" here;
// openEndpoint() creates the endpoint on first use and returns the same one afterwards.
Ctrl& ctrl(Service& s, const std::string& name) { return *static_cast<Ctrl*>(s.openEndpoint(name)); }

TEST(Endpoints, AreNamedKeptAndFoundByTheirFullName) {
  Service svc;
  // The start of the name picks the factory and the rest becomes the instance: "CtrlShell0" gives
  // a Ctrl with instance "Shell0", and plain "Ctrl" one with an empty instance.
  QcfEndpoint* a = svc.openEndpoint("CtrlShell0");
  EXPECT_EQ(svc.openEndpoint("CtrlShell0"), a);
  auto* common = dynamic_cast<QcfEndpointCommon*>(a);
  EXPECT_EQ(common->name(), "CtrlShell0");
  EXPECT_EQ(common->instance(), "Shell0");
  EXPECT_EQ(dynamic_cast<QcfEndpointCommon*>(svc.openEndpoint("Ctrl"))->instance(), "");
  EXPECT_NE(dynamic_cast<Other*>(svc.openEndpoint("OtherX")), nullptr);
  EXPECT_EQ(raisedText([&] { svc.openEndpoint("Server"); }), R"(0 && "Undefined endpoint")");
  EXPECT_EQ(svc.findCtrl("CtrlShell0", true), a);
  // Lookup wants the full name, not the instance. The flag decides whether a miss raises or
  // returns null.
  EXPECT_EQ(svc.findCtrl("Shell0", false), nullptr);
  EXPECT_EQ(raisedText([&] { svc.findCtrl("Shell0", true); }), R"(ep && "Endpoint not found!")");
  EXPECT_EQ(svc.findOther("CtrlShell0", false), nullptr);
}

TEST(Endpoints, ConnectDirectlyOnceAndOnlyToTheirOwnProtocol) {
  test::LogCapture logs;
  Service svc;
  Ctrl& a = ctrl(svc, "CtrlA");
  Ctrl& b = ctrl(svc, "CtrlB");
  EXPECT_EQ(raisedText([&] { a.outbound(); }), "outbound");
  EXPECT_EQ(raisedText([&] { a.getSynchronizedQueue(); }),
            R"(epSyncProtocol.get() && "checkApartmentFacility() has not yet called")");
  EXPECT_EQ(raisedText([&] { a.disconnect(); }), R"(0 && "disconnect() unsupported")");

  QcfEndpoint* other = svc.openEndpoint("OtherX");
  // A peer of another protocol is refused with a warning instead of an exception, and outbound
  // stays unset, so the connection to b below can still be made.
  a.internalDirectConnect(*other);
  EXPECT_EQ(raisedText([&] { a.outbound(); }), "outbound");
  EXPECT_TRUE(a.log.items().empty()) << "no connection is reported";
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "peer speaks another protocol"));

  // One call links both directions: each side logs "connected" once, and either can then send to
  // the other.
  a.directConnect(b);
  a.outbound()->Item(item("to b"));
  b.outbound()->Item(item("to a"));
  EXPECT_EQ(a.log.items(), (test::Strings{"connected", "to a"}));
  EXPECT_EQ(b.log.items(), (test::Strings{"connected", "to b"}));
  EXPECT_EQ(raisedText([&] { a.directConnect(b); }), R"(outbound == 0 && "Already connected!")");
  auto shell = newDefaultXmlShell();
  // The guard looks at outbound alone, so an endpoint connected directly cannot be bound to a
  // shell either.
  EXPECT_EQ(raisedText([&] { a.shellConnect(*shell, "x"); }), R"(outbound == 0 && "Already connected!")");
}

TEST(Endpoints, ShellBindingRelaysEventsAndOutlivesOrPrecedesItsShellSafely) {
  auto svc = std::make_unique<Service>();
  Ctrl& a = ctrl(*svc, "CtrlA");
  auto shell = newDefaultXmlShell();
  a.shellConnect(*shell, "bind");
  EXPECT_TRUE(a.log.items().empty()) << "connected comes with the shell's event";
  for (std::int32_t type : {kShellConnected, kShellDisconnected, kShellLoginRejected}) {
    auto e = newQcfShellEvent(type);
    // dispatchEvent() tells whether the event was handled; a rejected login is not, and so adds
    // nothing to the log.
    EXPECT_EQ(shell->dispatchEvent(*e), type != kShellLoginRejected) << type;
  }
  EXPECT_EQ(a.log.items(), (test::Strings{"connected", "disconnected"}));

  // Records arriving on the shell reach the endpoint through its sender.
  auto parser = newQcfParser(shell->newConversationHandler(), nullptr);
  // The Conversation element is left open so that the same parser can take another record after
  // the endpoint is gone.
  parser->parseText("<Conversation><Item V='in'/>");
  EXPECT_EQ(a.log.items().back(), "in");

  // The endpoint goes first: it takes its sender off the shell.
  svc.reset();
  auto e = newQcfShellEvent(kShellConnected);
  EXPECT_FALSE(shell->dispatchEvent(*e));
  parser->parseText("<Item V='after'/>");

  // The shell goes first: sending fails cleanly.
  Service svc2;
  Ctrl& b = ctrl(svc2, "CtrlB");
  auto shell2 = newDefaultXmlShell();
  b.shellConnect(*shell2, "bind");
  shell2.reset();
  // The message differs from the plain "outbound" of an endpoint never connected: the binding is
  // still there, but its connection went with the shell.
  EXPECT_EQ(raisedText([&] { b.outbound()->Item(item("x")); }), R"(conn.get() && "Not connected yet")");
}

TEST(Endpoints, AFailingReplayedCallIsLoggedAndTheRestOfItsBatchRuns) {
  test::LogCapture logs;
  test::onNewThread([] {
    auto ap = test::newApartment("Main");
    Service svc;
    Ctrl& a = ctrl(svc, "CtrlA");
    a.checkApartmentFacility();
    QcfProtocolBase* queue = a.getSynchronizedQueue();
    auto* fwd = static_cast<TestProtocol*>(queue);
    // These calls are only queued here; runUntilIdle() replays them on this thread, where the
    // second one raises and the third must still arrive.
    fwd->Item(item("1"));
    fwd->Item(item("fail"));
    fwd->Item(item("3"));
    ap->runUntilIdle();
    EXPECT_EQ(a.log.items(), (test::Strings{"1", "3"}));
  });
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "endpoint CtrlA: a delivered call failed: AssertionException(refused,"));
}

// Producers on four threads call an endpoint's forwarder; the endpoint's
// apartment thread must get every call, each producer's in its own order.
TEST(Endpoints, ForwarderDeliversManyProducersCallsInOrderOnTheApartmentThread) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 25000;
  std::atomic<Ctrl*> endpoint{nullptr};
  std::atomic<int> delivered{0};
  std::atomic<bool> outOfOrder{false};
  std::atomic<bool> wrongThread{false};
  std::vector<int> next(kProducers, 0);

  // Checks each call as it arrives. The pointers lead to the test's own variables; next is a plain
  // vector because only the apartment thread is meant to run Item(), which the comparison with
  // home verifies.
  struct Counting : Ctrl {
    using Ctrl::Ctrl;
    std::atomic<int>* delivered;
    std::vector<int>* next;
    std::atomic<bool>* outOfOrder;
    std::atomic<bool>* wrongThread;
    win::DWORD home = 0;
    void Item(std::unique_ptr<ItemRec> r) override {
      if (win::GetCurrentThreadId() != home) *wrongThread = true;
      // The text is "producer:number", so "2:17" gives p = 2 and n = 17. The producer must stay a
      // single digit, since substr(2) skips exactly one digit and the colon.
      const int p = r->V[0] - '0';
      const int n = std::stoi(r->V.substr(2));
      // Each producer counts up from 0, so a lost, repeated or swapped call makes n differ from
      // the expected number.
      if ((*next)[static_cast<std::size_t>(p)] != n) *outOfOrder = true;
      (*next)[static_cast<std::size_t>(p)] = n + 1;
      // Counted last, so once the test sees the full count, the flags set by those calls are
      // visible too.
      ++*delivered;
    }
  };
  struct CountingService : TestSvc_Base {
    // A local class cannot use the enclosing function's local variables, so the endpoint's
    // construction is passed in as a function.
    std::function<std::unique_ptr<TestCtrl_Base>(TestSvc_Base*)> make;
    std::unique_ptr<TestCtrl_Base> createCtrl() override { return make(this); }
    std::unique_ptr<TestOtherCtrl_Base> createOther() override { return nullptr; }
  };

  test::ApartmentThread worker("Worker", [&](Apartment& ap) {
    CountingService svc;
    svc.make = [&](TestSvc_Base* s) {
      auto c = std::make_unique<Counting>(s);
      c->delivered = &delivered;
      c->next = &next;
      c->outOfOrder = &outOfOrder;
      c->wrongThread = &wrongThread;
      // Runs inside openEndpoint() on the worker, so home is the apartment's thread.
      c->home = win::GetCurrentThreadId();
      return c;
    };
    auto* c = static_cast<Ctrl*>(svc.openEndpoint("CtrlSink"));
    c->checkApartmentFacility();
    // Published only after checkApartmentFacility(), since the test thread asks for the queue as
    // soon as it sees the pointer.
    endpoint = c;
    ap.run();
    endpoint = nullptr;
  });
  while (!endpoint) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto* fwd = static_cast<TestProtocol*>(endpoint.load()->getSynchronizedQueue());
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int n = 0; n < kPerProducer; ++n) fwd->Item(item(std::to_string(p) + ":" + std::to_string(n)));
    });
  for (auto& t : producers) t.join();
  // Joining the producers only proves that the calls were queued; the apartment gets up to 60
  // seconds to deliver all 100000.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (delivered < kProducers * kPerProducer && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(delivered.load(), kProducers * kPerProducer);
  EXPECT_FALSE(outOfOrder.load());
  EXPECT_FALSE(wrongThread.load());
}

TEST(Endpoints, ApartmentConnectionCarriesCallsToThePeersThread) {
  std::atomic<Ctrl*> left{nullptr}, right{nullptr};
  // Both threads run the same body, each with its own slot and service, so the name "CtrlX" can be
  // used twice.
  auto body = [](std::atomic<Ctrl*>& slot) {
    return [&slot](Apartment& ap) {
      Service svc;
      Ctrl& c = ctrl(svc, "CtrlX");
      c.checkApartmentFacility();
      slot = &c;
      ap.run();
      slot = nullptr;
    };
  };
  test::ApartmentThread a("A", body(left)), b("B", body(right));
  while (!left || !right) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Connecting touches only each side's outbound and the peer's forwarder.
  left.load()->internalApartmentConnect(*right.load());
  left.load()->outbound()->Item(item("across"));
  // Delivery happens on the other thread, so the log is polled, with a limit of 2000 rounds.
  for (int i = 0; i < 2000 && right.load()->log.items().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(right.load()->log.items(), test::Strings{"across"});
  EXPECT_EQ(right.load()->lastThread.load(), b.threadId());
}

}  // namespace
}  // namespace ks
