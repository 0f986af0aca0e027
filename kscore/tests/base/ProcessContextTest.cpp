/*
 * Checks what a ProcessContext keeps: event listeners with a queue of firings, a context for each
 * thread, proxies found by apartment name, and properties and monitors by name. The fixture makes
 * a new ProcessContext for each of its tests, so registrations do not carry over; the current
 * thread's context is tested on a thread of its own. Recorder appends deliveries to a shared log,
 * which is compared whole so that order counts as well as content. The fake apartment and proxy do
 * just enough to show which apartment a lookup chose.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kscore/base/ExecutionModel.h"
#include "kscore/base/ProcessContext.h"

namespace ks {
namespace {

// Appends "tag:event.id" for each delivery; optional actions run after recording.
class Recorder : public SystemEventListener {
 public:
  // The log is not owned; in these tests it is the fixture's, shared by several recorders to show
  // the order between them.
  Recorder(std::string tag, std::vector<std::string>* log) : tag_(std::move(tag)), log_(log) {}
  void onSystemEvent(const SystemEventRef& event) override {
    std::string id;
    event->get("event.id", id);
    log_->push_back(tag_ + ":" + id);
    // Runs after the delivery is logged, so an action that throws or removes listeners still
    // leaves its own entry.
    if (action) action(event);
  }
  std::function<void(const SystemEventRef&)> action;

 private:
  std::string tag_;
  std::vector<std::string>* log_;
};

using Log = std::vector<std::string>;

class ProcessContextTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProcessContext> pc = newProcessContext();
  Log log;
};

TEST_F(ProcessContextTest, ExactAndPrefixDeliveryReachTheRightNames) {
  // The names lie on both sides of the range that prefix delivery covers, from `name` up to but
  // not including `name` + "~~~". "~~" is inside, being shorter than the bound; "~~~" is the bound
  // itself. "lifecycl" sorts before the range and "lifecyclf" after it.
  const std::string name = "apartment.lifecycle";
  Recorder exact("exact", &log), letter("A", &log), tildes("~~", &log), three("~~~", &log),
      shorter("short", &log), other("other", &log);
  pc->addSystemEventListener(name + "~~~", &three);
  pc->addSystemEventListener(name + "~~", &tildes);
  pc->addSystemEventListener(name + "A", &letter);
  pc->addSystemEventListener(name, &exact);
  pc->addSystemEventListener("apartment.lifecycl", &shorter);
  pc->addSystemEventListener("apartment.lifecyclf", &other);

  pc->fireSystemEvent(name, false, newSystemEvent("e1"));
  EXPECT_EQ(log, Log{"exact:e1"});
  log.clear();
  pc->fireSystemEvent(name, true, newSystemEvent("e2"));
  // Delivery goes by name order, not by registration: the listeners were added in the reverse of
  // this order.
  EXPECT_EQ(log, (Log{"exact:e2", "A:e2", "~~:e2"}));
}

TEST_F(ProcessContextTest, EveryRegistrationGetsItsOwnDeliveryUntilRemoved) {
  Recorder twice("twice", &log), once("once", &log);
  pc->addSystemEventListener("ev", &twice);
  pc->addSystemEventListener("ev", &once);
  pc->addSystemEventListener("ev", &twice);
  pc->addSystemEventListener("other", &twice);
  pc->fireSystemEvent("ev", false, newSystemEvent("1"));
  // Under one name the order is that of registration, and a listener added twice is called twice.
  EXPECT_EQ(log, (Log{"twice:1", "once:1", "twice:1"}));

  log.clear();
  // Takes away the registrations under both names at once, as the firing of "other" shows by
  // adding nothing to the log.
  pc->removeSystemEventListener(&twice);
  pc->fireSystemEvent("ev", false, newSystemEvent("2"));
  pc->fireSystemEvent("other", false, newSystemEvent("3"));
  EXPECT_EQ(log, Log{"once:2"});
}

TEST_F(ProcessContextTest, AListenerRemovedDuringDeliveryGetsNoneOfItsQueuedFirings) {
  Recorder remover("remover", &log), victim("victim", &log), after("after", &log);
  pc->addSystemEventListener("ev", &remover);
  pc->addSystemEventListener("ev", &victim);
  pc->addSystemEventListener("ev", &victim);
  pc->addSystemEventListener("ev", &after);
  // Both firings for `victim` are already queued when this runs. Removal has to take them out too,
  // or a listener could be called after its owner had destroyed it.
  remover.action = [&](const SystemEventRef&) { pc->removeSystemEventListener(&victim); };
  pc->fireSystemEvent("ev", false, newSystemEvent("1"));
  EXPECT_EQ(log, (Log{"remover:1", "after:1"}));
}

TEST_F(ProcessContextTest, AThrowingListenerLeavesLaterFiringsForTheNextFire) {
  Recorder thrower("thrower", &log), later("later", &log), keeper("keeper", &log);
  SystemEventRef kept;
  thrower.action = [](const SystemEventRef&) { throw std::runtime_error("listener failed"); };
  keeper.action = [&](const SystemEventRef& e) { kept = e; };
  pc->addSystemEventListener("ev", &thrower);
  pc->addSystemEventListener("ev", &later);
  pc->addSystemEventListener("ev", &keeper);

  SystemEventRef event = newSystemEvent("1");
  // A plain pointer, so that reading the count does not add to it; `event` keeps the object alive
  // while it is used.
  SystemEvent* raw = event.get();
  // The exception leaves through fireSystemEvent. The thrower's own firing is used up and the two
  // behind it stay queued.
  EXPECT_THROW(pc->fireSystemEvent("ev", false, event), std::runtime_error);
  EXPECT_EQ(log, Log{"thrower:1"});
  EXPECT_EQ(raw->count(), 3);  // ours, and the two firings still queued

  // Nobody listens to this name, so what gets logged is purely the leftover firings of the first
  // event.
  pc->fireSystemEvent("nobody", false, newSystemEvent("2"));
  EXPECT_EQ(log, (Log{"thrower:1", "later:1", "keeper:1"}));
  EXPECT_EQ(raw->count(), 2);  // ours and the keeper's own
  // The keeper's reference is now the last one, and the event must still be readable through it.
  event.reset();
  std::string id;
  ASSERT_TRUE(kept->get("event.id", id));
  EXPECT_EQ(id, "1");
}

TEST_F(ProcessContextTest, ANestedFireDeliversOlderFiringsFirst) {
  Recorder outerA("A", &log), outerB("B", &log), inner("C", &log);
  pc->addSystemEventListener("outer", &outerA);
  pc->addSystemEventListener("outer", &outerB);
  pc->addSystemEventListener("inner", &inner);
  // "B:out" is already queued when A fires "inner", so the nested call delivers it before "C:in"
  // and returns only then. B therefore runs while A is still inside its own delivery.
  outerA.action = [&](const SystemEventRef&) {
    pc->fireSystemEvent("inner", false, newSystemEvent("in"));
    log.push_back("nested returned");
  };
  pc->fireSystemEvent("outer", false, newSystemEvent("out"));
  EXPECT_EQ(log, (Log{"A:out", "B:out", "C:in", "nested returned"}));
}

TEST(SystemEvent, GetOfAMissingNameLeavesTheOutput) {
  SystemEventRef e = newSystemEvent("x/ready");
  std::string v = "unchanged";
  // False means the output was not touched, so a caller may put a default in it beforehand.
  EXPECT_FALSE(e->get("missing", v));
  EXPECT_EQ(v, "unchanged");
  e->set("state", "a");
  e->set("state", "b");
  ASSERT_TRUE(e->get("state", v));
  // Setting a name again replaces its value.
  EXPECT_EQ(v, "b");
}

class FakeProxy : public ApartmentProxy {
 public:
  explicit FakeProxy(std::string from) : from(std::move(from)) {}
  void attach() override {}
  void postCall(std::unique_ptr<ApartmentCall>) override {}
  void detach(bool) override {}
  std::unique_ptr<ApartmentProxy> createProxy(CallQueue*) override { return nullptr; }
  std::unique_ptr<ApartmentProxy> clone() override { return nullptr; }
  void quitAndWait(std::uint32_t) override {}
  void sendCall(std::unique_ptr<ApartmentCall>) override {}
  void schedulePending(ExternalQueue*) override {}
  void quit() override {}
  std::string from;
};

// Only what the lookup uses: a name, a root queue and proxies that say who made them.
class FakeApartment : public Apartment {
 public:
  FakeApartment(std::string name, std::string tag) : name_(std::move(name)), tag_(std::move(tag)) {}
  void attachToCurrentThread() override {}
  Win32MessageLoop& messageLoop() override { throw std::logic_error("not used"); }
  std::unique_ptr<WaitApartmentOp> createWaitOp() override { return nullptr; }
  const std::string& name() const override { return name_; }
  std::unique_ptr<ApartmentProxy> createProxy(CallQueue* queue) override {
    // The lookup must hand the apartment its own root queue.
    EXPECT_EQ(queue, rootCallQueue());
    return std::make_unique<FakeProxy>(tag_);
  }
  void closeRootQueue() override {}
  std::unique_ptr<CallQueueImpl> createCallQueue() override { throw std::logic_error("not used"); }
  // The address of an int stands for the queue. It may be compared but never used as a CallQueue.
  CallQueue* rootCallQueue() override { return reinterpret_cast<CallQueue*>(&root_); }
  int runUntilIdle() override { return 0; }
  void deactivate() override {}
  int run() override { return 0; }
  int pumpMessages() override { return 0; }
  std::unique_ptr<CallQueueImpl2> createExternalQueue() override { throw std::logic_error("not used"); }
  std::unique_ptr<KsTimer> createTimer() override { return nullptr; }

 private:
  std::string name_;
  std::string tag_;
  int root_ = 0;
};

// The cast relies on the proxies coming from FakeApartment, which makes nothing but FakeProxy.
std::string proxyFrom(ProcessContext& pc, const std::string& name) {
  auto p = pc.createProxyByName(name);
  return p ? static_cast<FakeProxy*>(p.get())->from : "<null>";
}

TEST_F(ProcessContextTest, CreateProxyByNamePicksTheCurrentApartmentOfThatNameWithTheLowestThreadId) {
  FakeApartment viewerOn7("Viewer", "tid7"), viewerOn3("Viewer", "tid3"), old("Old", "old"),
      main("Main", "main");
  auto setApartment = [&](std::uint32_t tid, Apartment* ap) {
    pc->threadContext(tid).setSlot(ThreadContext::kSlotApartment, ap);
  };
  setApartment(3, &viewerOn3);
  setApartment(7, &viewerOn7);  // started later, but the id decides
  setApartment(5, &old);
  setApartment(5, &main);  // only the current apartment of a thread is visible
  // Its id is the lowest of all, so the lookup has to pass over contexts with no apartment instead
  // of stopping at the first thread.
  pc->threadContext(1);   // a thread without an apartment

  EXPECT_EQ(proxyFrom(*pc, "Viewer"), "tid3");
  EXPECT_EQ(proxyFrom(*pc, "Main"), "main");
  EXPECT_EQ(proxyFrom(*pc, "Old"), "<null>");
  EXPECT_EQ(proxyFrom(*pc, "viewer"), "<null>");
  // With thread 3 gone, the apartment of the same name on thread 7 is found.
  pc->removeThreadContext(3);
  EXPECT_EQ(proxyFrom(*pc, "Viewer"), "tid7");
  // Installed in the opposite order from before, with the same result, so neither the first nor
  // the last one installed is favoured.
  setApartment(7, &viewerOn7);
  setApartment(3, &viewerOn3);  // installed last, still the lowest id
  EXPECT_EQ(proxyFrom(*pc, "Viewer"), "tid3");
}

// Writes its name down when destroyed, which shows who owns it. The list must outlive the marker.
struct Marker {
  Marker(std::vector<std::string>* d, std::string n) : deaths(d), name(std::move(n)) {}
  ~Marker() { deaths->push_back(name); }
  std::vector<std::string>* deaths;
  std::string name;
};

TEST_F(ProcessContextTest, ThreadContextsAreMadeOnceAndRemovedWithTheirAttributes) {
  std::vector<std::string> deaths;
  ThreadContext& ctx = pc->threadContext(42);
  EXPECT_EQ(ctx.threadId(), 42u);
  EXPECT_FALSE(ctx.attributes().all().valid());
  EXPECT_EQ(ctx.apartment(), nullptr);
  // The same object comes back for the same id, so a reference may be held until the context is
  // removed.
  EXPECT_EQ(&pc->threadContext(42), &ctx);

  Marker slotObject(&deaths, "slot");
  // The context owns its attributes but holds a slot as a plain pointer, so one marker goes in
  // each way to show the difference on removal.
  ctx.attributes().put("ProtectThread:", std::make_unique<Marker>(&deaths, "attr"));
  ctx.setSlot(ThreadContext::kSlotLoaderService, &slotObject);
  pc->clearThreadAttributes(77);  // unknown thread: nothing happens
  EXPECT_TRUE(deaths.empty());

  pc->removeThreadContext(42);
  EXPECT_EQ(deaths, Log{"attr"});  // slot objects are not the context's
  // `ctx` dangles from here on. The new context could be given the same address, so its contents
  // are checked and not where it lies.
  ThreadContext& fresh = pc->threadContext(42);
  EXPECT_EQ(fresh.slot(ThreadContext::kSlotLoaderService), nullptr);
  EXPECT_FALSE(fresh.attributes().all().valid());
  pc->removeThreadContext(4242);  // unknown thread: nothing happens
}

TEST(CurrentThreadContext, DropGivesTheThreadAFreshEmptyContext) {
  // On a thread of its own, so the test leaves no context behind on the runner's thread.
  std::thread([] {
    ThreadContext& before = currentThreadContext();
    bool attributeSawItsContext = false;
    struct SeesContext {
      ThreadContext* expected;
      bool* saw;
      // Asks for the current context in the middle of the drop. Had the thread already let go of
      // it, the call would return a different context and the comparison would store false.
      ~SeesContext() { *saw = &currentThreadContext() == expected; }
    };
    before.attributes().put("Loader:x", std::make_unique<SeesContext>(SeesContext{&before, &attributeSawItsContext}));
    int apartmentStandIn = 0;
    // The slot keeps just the pointer, so any address will do to show that the new context starts
    // without it.
    before.setSlot(ThreadContext::kSlotApartmentThread, &apartmentStandIn);

    dropCurrentThreadContext();
    EXPECT_TRUE(attributeSawItsContext);
    ThreadContext& after = currentThreadContext();
    EXPECT_FALSE(after.attributes().all().valid());
    EXPECT_EQ(after.slot(ThreadContext::kSlotApartmentThread), nullptr);
    // Asking for the context after the first drop made a new one, so that is dropped as well
    // before the thread ends.
    dropCurrentThreadContext();
  }).join();
}

TEST_F(ProcessContextTest, PropertiesAndMonitorsAreKeptByName) {
  std::string v = "unchanged";
  EXPECT_FALSE(pc->getProperty("ExecuteOnce:a", v));
  EXPECT_EQ(v, "unchanged");
  {
    // The once-per-process pattern: test and set under the context's own mutex.
    KsMutexGuard guard(pc->mutex());
    // One lock covers both calls; otherwise two threads could both find the property missing and
    // both do the work meant to run once.
    if (!pc->getProperty("ExecuteOnce:a", v)) pc->setProperty("ExecuteOnce:a", "yes");
  }
  ASSERT_TRUE(pc->getProperty("ExecuteOnce:a", v));
  EXPECT_EQ(v, "yes");

  // Made-up addresses serve as identities: monitors are registered and compared here, never
  // dereferenced.
  auto* m1 = reinterpret_cast<ApartmentMonitor*>(0x10);
  auto* m2 = reinterpret_cast<ApartmentMonitor*>(0x20);
  pc->registerApartmentMonitor("Viewer", m1);
  pc->registerApartmentMonitor("Viewer2", m1);
  pc->registerApartmentMonitor("Console", m2);
  EXPECT_EQ(pc->findApartmentMonitor("Viewer"), m1);
  // Removes by monitor, not by name, so both names registered for m1 go and m2 stays.
  pc->unregisterApartmentMonitor(m1);
  EXPECT_EQ(pc->findApartmentMonitor("Viewer"), nullptr);
  EXPECT_EQ(pc->findApartmentMonitor("Viewer2"), nullptr);
  EXPECT_EQ(pc->findApartmentMonitor("Console"), m2);

  ProcessArgs args{"live", {"-a", "b"}, nullptr};
  pc->setArgs(&args);
  // The same address comes back: the context keeps the pointer, and the caller must keep the
  // arguments alive while they may be read.
  EXPECT_EQ(pc->args(), &args);
}

}  // namespace
}  // namespace ks
