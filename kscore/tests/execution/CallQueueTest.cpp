// Call queues, external queues, proxies and timers, with real apartment
// threads where threads meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kscore/tests/execution/ApartmentTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::ApartmentThread;
using test::makeCall;
using test::newApartment;
using test::onNewThread;
using test::raisedText;
using test::RunLog;
using test::Strings;
using test::TestCall;

// These constants hold the full assertion texts, condition included. Several refusals differ in
// nothing but their text, so the text shows which check was the one that raised.
constexpr const char* kProxyThread =
    "threadId == GetCurrentThreadId() && \"Apartment proxy thread violation detected\"";
constexpr const char* kDeletedApartment = "ap && \"Reference to a deleted apartment is not allowed\"";
constexpr const char* kDeletedQueue = "callQu && \"Reference to a deleted call queue is not allowed\"";
// Flag 2 decides here. The root queue has flags 3 and a queue from createCallQueue() has 2, so a
// proxy can be made for either. An external queue has 0 and is refused.
constexpr const char* kNotProxyable =
    "((callQu->getFlags() & 2)==2) && \"createProxy() can only be used only root CallQueue\"";
constexpr const char* kOtherApartment =
    "callQu->getImpl()->apartment == ap && \"Invalid proxy creation with different apartments\"";
using test::ERROR;
using test::INFO;

// The check in TearDown also covers refused calls: a postCall() or sendCall() that raises has
// already taken over its call and must delete it.
class CallQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(TestCall::live.load(), 0) << "a handed-over call was not deleted"; }
  test::LogCapture logs;
  RunLog log;
};

// Drains the calling thread's messages by hand, counting dispatch-cycle messages.
int drainCountingCycles() {
  int cycles = 0;
  win::MSG m;
  // Dispatching one message can post the next, so the loop also handles and counts cycles that
  // begin while it drains.
  while (win::PeekMessage(&m, 0, 0, 0, win::PM_REMOVE)) {
    if (m.message == KS_WM_DISPATCH) ++cycles;
    win::DispatchMessage(&m);
  }
  return cycles;
}

// The first post asks for a cycle with a window message, and the following ones join the batch
// that is still waiting. A post made while the batch runs goes into a new one, hence the second
// message and the last place of "posted by a".
TEST_F(CallQueueTest, CrossThreadPostsBeforeTheCycleShareOneMessageAndKeepTheirOrder) {
  win::Event go(true, false);
  int cycles = 0;
  ApartmentThread worker("Worker", [&](Apartment&) {
    // Keeps the worker from handling messages until all three posts are made. Without it the first
    // could run early and the number of cycles would vary.
    go.wait(win::INFINITE);
    cycles = drainCountingCycles();
  });
  auto proxy = worker.proxy();
  proxy->postCall(makeCall(log, "a", [&](Apartment&, CallQueue& q) { q.postCall(makeCall(log, "posted by a")); }));
  proxy->postCall(makeCall(log, "b"));
  proxy->postCall(makeCall(log, "c"));
  go.set();
  worker.join();
  EXPECT_EQ(log.items(), (Strings{"a", "b", "c", "posted by a"}));
  EXPECT_EQ(cycles, 2);  // one for the three posts, one for the post made inside the batch
}

// Destroying the queue from inside one of its calls ends the batch at once: "never" is deleted
// without running, and the cycle must not touch the queue again. The window is still there right
// after the reset, while its message is being handled, and gone once the apartment is idle.
TEST_F(CallQueueTest, ACallThatDestroysItsOwnQueueEndsTheCycleAndTheWindowGoesLater) {
  onNewThread([&] {
    auto ap = newApartment("Owner");
    std::unique_ptr<CallQueueImpl> queue = ap->createCallQueue();
    EXPECT_EQ(queue->getFlags(), 2u);
    EXPECT_EQ(ap->rootCallQueue()->getFlags(), 3u);
    // Taken now because the queue can no longer be asked once it is destroyed.
    const win::HWND hwnd = queue->window();
    bool windowRightAfter = false;
    queue->postCall(makeCall(log, "a"));
    queue->postCall(makeCall(log, "destroys", [&](Apartment&, CallQueue&) {
      queue.reset();
      windowRightAfter = win::IsWindow(hwnd);
    }));
    queue->postCall(makeCall(log, "never"));
    ap->runUntilIdle();
    EXPECT_EQ(log.items(), (Strings{"a", "destroys"}));
    EXPECT_TRUE(windowRightAfter);
    EXPECT_FALSE(win::IsWindow(hwnd));

    // A batch message that reaches the window after its queue is gone.
    auto doomed = ap->createCallQueue();
    doomed->postCall(makeCall(log, "never either"));
    // The batch message is already in the thread's queue at this point. The window receives it
    // without a queue behind it and logs that it drops it; 1054 is WM_USER, 1024, plus 30.
    doomed.reset();
    ap->runUntilIdle();
    EXPECT_EQ(logs.count(INFO, " discarding 1054=WM_USER+30"), 1);
  });
  EXPECT_EQ(log.items(), (Strings{"a", "destroys"}));
}

// "pumps" starts a nested loop from inside the batch, and the cycle in that loop destroys the
// queue. When control returns to the outer cycle, it has to notice that its queue is gone and
// leave "never" alone. The nested cycle runs the newly posted call, not the rest of the outer
// batch.
TEST_F(CallQueueTest, AQueueDestroyedInANestedLoopAlsoEndsTheCycleAroundIt) {
  onNewThread([&] {
    auto ap = newApartment("Nested");
    std::unique_ptr<CallQueueImpl> queue = ap->createCallQueue();
    queue->postCall(makeCall(log, "pumps", [&](Apartment& a, CallQueue& q) {
      q.postCall(makeCall(log, "destroys", [&](Apartment&, CallQueue&) { queue.reset(); }));
      a.pumpMessages();
    }));
    queue->postCall(makeCall(log, "never"));
    EXPECT_EQ(ap->pumpMessages(), 0);
  });
  EXPECT_EQ(log.items(), (Strings{"pumps", "destroys"}));
}

// Counts its calls (and logs them when given a log); asks to run again while
// `again` is positive.
class CountingDispatcher : public ExternalQueue {
 public:
  explicit CountingDispatcher(RunLog* log = nullptr) : log_(log) {}
  bool dispatchPending(Apartment&, CallQueue& queue) override {
    ++calls;
    lastQueue = &queue;
    if (log_) log_->add("dispatcher");
    // Lowers the count on each call, so again = 1 gives true on the first call and false on the
    // second.
    return again-- > 0;
  }
  int calls = 0;
  int again = 0;
  CallQueue* lastQueue = nullptr;

 private:
  RunLog* log_;
};

// Scheduling the same dispatcher twice before the cycle counts once. A dispatcher is dropped after
// its call unless it returned true, which puts it into one more cycle.
TEST_F(CallQueueTest, DispatchersRunOncePerScheduleAndAgainOnlyWhenTheyAsk) {
  onNewThread([&] {
    auto ap = newApartment("Dispatch");
    CallQueue& root = *ap->rootCallQueue();
    CountingDispatcher repeats, twice;
    repeats.again = 1;
    root.schedulePending(&repeats);
    root.schedulePending(&twice);
    root.schedulePending(&twice);
    ap->runUntilIdle();
    EXPECT_EQ(repeats.calls, 2);  // true once: one more cycle, then no more
    EXPECT_EQ(twice.calls, 1);
    EXPECT_EQ(twice.lastQueue, &root);
    ap->runUntilIdle();
    // Still 2 + 1: another idle run calls neither of them again.
    EXPECT_EQ(repeats.calls + twice.calls, 3);
  });
}

// An external queue takes posts straight from another thread and works them off on the apartment's
// thread. Its dispatchers go before its calls, even though this one is scheduled between x and y.
TEST_F(CallQueueTest, ExternalQueuesRunDispatchersThenCallsOnTheApartmentThread) {
  ApartmentThread worker("Worker");
  std::unique_ptr<CallQueueImpl2> external;
  CountingDispatcher dispatcher(&log);
  auto proxy = worker.proxy();
  // The queue has to be created on the apartment's thread. As sendCall() waits for the call to
  // finish, `external` is set when it returns.
  proxy->sendCall(makeCall(log, "create", [&](Apartment& ap, CallQueue&) {
    external = createExternalQueueInCurrentApartment();
    EXPECT_EQ(external->getFlags(), 0u);
    EXPECT_EQ(raisedText([&] { external->getImpl(); }), "0");
    EXPECT_EQ(raisedText([&] { ap.createProxy(external.get()); }), kNotProxyable);
  }));
  // Kept for comparing addresses, because `external` is already empty when the last check runs.
  CallQueue* const externalQueue = external.get();
  // Held in a call, so that everything below lands in one batch.
  win::Event entered(true, false), release(true, false);
  proxy->postCall(makeCall(log, "gate", [&](Apartment&, CallQueue&) {
    entered.set();
    release.wait(win::INFINITE);
  }));
  // Once the gate is entered, the worker is held inside a call and cannot start on the external
  // queue before all three items are in it.
  entered.wait(win::INFINITE);
  // Straight to the queue from this thread (it has no proxies).
  external->postCall(makeCall(log, "x", [&](Apartment&, CallQueue& q) { EXPECT_EQ(&q, externalQueue); }));
  external->schedulePending(&dispatcher);
  external->postCall(makeCall(log, "y"));
  release.set();
  RunLog unordered;  // may come before or after the batch
  // The queue is also destroyed on the apartment's thread. Running until idle first makes sure
  // that its batch is finished, whether or not the worker got to it before this call.
  proxy->sendCall(makeCall(unordered, "destroy", [&](Apartment& ap, CallQueue&) {
    ap.runUntilIdle();
    external.reset();
  }));
  EXPECT_EQ(log.items(), (Strings{"create", "gate", "dispatcher", "x", "y"}));
  EXPECT_EQ(dispatcher.lastQueue, externalQueue);
}

// Both external queues are waiting in the same cycle of the root when the first one's call
// destroys the second. The second must drop out of the running cycle, and its call is deleted
// unrun.
TEST_F(CallQueueTest, AnExternalQueueDestroyedEarlierInTheCycleIsNotCalled) {
  onNewThread([&] {
    auto ap = newApartment("Externals");
    std::unique_ptr<CallQueueImpl2> a = ap->createExternalQueue(), b = ap->createExternalQueue();
    // The root's pending set runs in identity order: `first` runs first.
    const bool aFirst = static_cast<ExternalQueue*>(a.get()) < static_cast<ExternalQueue*>(b.get());
    std::unique_ptr<CallQueueImpl2>& first = aFirst ? a : b;
    std::unique_ptr<CallQueueImpl2>& second = aFirst ? b : a;
    first->postCall(makeCall(log, "first", [&](Apartment&, CallQueue&) { second.reset(); }));
    second->postCall(makeCall(log, "second"));
    ap->runUntilIdle();
    EXPECT_EQ(log.items(), Strings{"first"});
  });
}

// A queue deletes what it still holds when it is destroyed. Of the three calls, two go with their
// queues, and the root's goes with the apartment.
TEST_F(CallQueueTest, CallsHandedToAQueueDieWithItWhenItGoesFirst) {
  onNewThread([&] {
    auto ap = newApartment("Doomed");
    auto queue = ap->createCallQueue();
    auto external = ap->createExternalQueue();
    queue->postCall(makeCall(log, "queue"));
    external->postCall(makeCall(log, "external"));
    ap->rootCallQueue()->postCall(makeCall(log, "root"));
    EXPECT_EQ(TestCall::live.load(), 3);
    external.reset();
    queue.reset();
    EXPECT_EQ(TestCall::live.load(), 1);
    ap.reset();
  });
  EXPECT_TRUE(log.items().empty());
}

// An external queue relies on the root queue to get its turn, so after closeRootQueue() an
// existing one refuses both calls and dispatchers, and no new one can be created.
TEST_F(CallQueueTest, ExternalQueuesRefuseOnceTheRootQueueIsClosed) {
  constexpr const char* kRootClosed = "root_ && \"The apartment's root queue is closed\"";
  CountingDispatcher dispatcher;
  onNewThread([&] {
    auto ap = newApartment("Closing");
    auto before = ap->createExternalQueue();
    ap->closeRootQueue();
    EXPECT_EQ(raisedText([&] { before->postCall(makeCall(log, "never")); }), kRootClosed);
    EXPECT_EQ(raisedText([&] { before->schedulePending(&dispatcher); }), kRootClosed);
    before.reset();
    EXPECT_EQ(raisedText([&] { ap->createExternalQueue(); }), kRootClosed);
    EXPECT_EQ(raisedText([&] { createExternalQueueInCurrentApartment(); }), kRootClosed);
  });
  EXPECT_TRUE(log.items().empty());
  EXPECT_EQ(dispatcher.calls, 0);
}

// A proxy belongs to the thread that created it, whichever thread the apartment runs on. The
// refused quit() and quitAndWait() must also have no effect: the clone's call can complete only if
// the worker's loop is still running.
TEST_F(CallQueueTest, ProxyRefusalsCarryTheirTextsAndDeleteTheCall) {
  ApartmentThread worker("Worker"), other("Other");
  auto proxy = worker.proxy();

  // Bound to this thread: every checked operation refuses on another.
  std::string texts[5];
  onNewThread([&] {
    texts[0] = raisedText([&] { proxy->postCall(makeCall(log, "never")); });
    texts[1] = raisedText([&] { proxy->sendCall(makeCall(log, "never")); });
    // The null pointer does not matter, as the thread is checked first.
    texts[2] = raisedText([&] { proxy->schedulePending(nullptr); });
    texts[3] = raisedText([&] { proxy->quit(); });
    texts[4] = raisedText([&] { proxy->quitAndWait(10000); });
    // A clone made on this thread belongs to it.
    proxy->clone()->sendCall(makeCall(log, "clone"));
  });
  for (const std::string& t : texts) EXPECT_EQ(t, kProxyThread);
  EXPECT_EQ(log.items(), Strings{"clone"});

  EXPECT_EQ(raisedText([&] { worker.apartment().createProxy(other.apartment().rootCallQueue()); }), kOtherApartment);
  EXPECT_EQ(raisedText([&] { proxy->createProxy(other.apartment().rootCallQueue()); }), kOtherApartment);
  EXPECT_EQ(raisedText([&] { worker.apartment().createProxy(nullptr); }), "callQu && \"createProxy() needs a call queue\"");
}

// A proxy may outlive its queue and its apartment. It then raises, with a text telling which of
// the two is gone, and the refused call is deleted.
TEST_F(CallQueueTest, ProxiesOfAGoneQueueOrApartmentRefuseInsteadOfTouchingIt) {
  CountingDispatcher dispatcher;
  onNewThread([&] {
    auto outer = newApartment("Outer");  // current again once `ap` is gone
    auto ap = newApartment("Inner");
    auto queue = ap->createCallQueue();
    auto queueProxy = ap->createProxy(queue.get());
    auto keptQueue = ap->createCallQueue();
    auto keptProxy = ap->createProxy(keptQueue.get());
    auto rootProxy = ap->createProxy(ap->rootCallQueue());

    queue.reset();
    EXPECT_EQ(raisedText([&] { queueProxy->postCall(makeCall(log, "never")); }), kDeletedQueue);
    EXPECT_EQ(raisedText([&] { queueProxy->sendCall(makeCall(log, "never")); }), kDeletedQueue);
    EXPECT_EQ(raisedText([&] { queueProxy->schedulePending(&dispatcher); }), kDeletedQueue);
    // Cloning goes through the creation of a proxy for the same queue, so a missing queue gives
    // the text of createProxy() here.
    EXPECT_EQ(raisedText([&] { queueProxy->clone(); }), "callQu && \"createProxy() needs a call queue\"");

    ap->closeRootQueue();
    EXPECT_EQ(ap->rootCallQueue(), nullptr);
    // Closing the root queue already detaches its proxy from the apartment, although the apartment
    // object still exists at this point.
    EXPECT_EQ(raisedText([&] { rootProxy->postCall(makeCall(log, "never")); }), kDeletedApartment);
    EXPECT_EQ(raisedText([&] { rootProxy->sendCall(makeCall(log, "never")); }), kDeletedApartment);
    // Quitting through a detached proxy does nothing and does not raise, unlike posting.
    rootProxy->quit();

    // The apartment goes before a queue of its own and that queue's proxy.
    ap.reset();
    EXPECT_EQ(raisedText([&] { keptProxy->postCall(makeCall(log, "never")); }), kDeletedApartment);
    EXPECT_EQ(raisedText([&] { keptProxy->schedulePending(&dispatcher); }), kDeletedApartment);
    keptProxy.reset();
    keptQueue.reset();
    // Handles messages the inner apartment may have left on this thread, so that a late call or
    // dispatch would show up in the checks below.
    outer->runUntilIdle();
  });
  EXPECT_TRUE(log.items().empty());
  EXPECT_EQ(dispatcher.calls, 0);
}

// The wait is for the end of the thread, not just of its loop. The pause after run() makes an
// early return visible, because the flag would then still be false.
TEST_F(CallQueueTest, QuitAndWaitReturnsOnceTheThreadHasEndedAndAtOnceWhenDetached) {
  std::atomic<bool> pastTheLoop{false};
  ApartmentThread worker("Worker", [&](Apartment& ap) {
    ap.run();
    // Whatever the thread does after its loop is waited for as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pastTheLoop = true;
  });
  auto proxy = worker.proxy();
  proxy->quitAndWait(10000);
  EXPECT_TRUE(pastTheLoop);
  EXPECT_TRUE(worker.ended());

  EXPECT_EQ(raisedText([&] { proxy->postCall(makeCall(log, "never")); }), kDeletedApartment);
  const auto start = std::chrono::steady_clock::now();
  // The apartment is gone, so there is nothing to wait for. The limit of five seconds is half the
  // timeout, so a call that waited it out would fail the test.
  proxy->quitAndWait(10000);
  proxy->quit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// From another thread, sendCall() blocks until the call has run, so plain variables can carry the
// result back. On the apartment's own thread it runs the call directly, which puts "sent" between
// "a" and "a done" and ahead of b, already waiting in the batch.
TEST_F(CallQueueTest, SendCallRunsAtOnceOnTheApartmentThreadAndWaitsAcrossThreads) {
  ApartmentThread worker("Worker");
  auto proxy = worker.proxy();
  win::DWORD ranOn = 0;
  int result = 0;
  proxy->sendCall(makeCall(log, "compute", [&](Apartment&, CallQueue&) {
    ranOn = win::GetCurrentThreadId();
    result = 42;
  }));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ranOn, worker.threadId());

  // Inside a cycle on the apartment thread: the sent call does not wait for the batch.
  proxy->sendCall(makeCall(log, "setup", [&](Apartment& ap, CallQueue& root) {
    // Created inside the call because a proxy can be used just on the thread that made it.
    auto own = ap.createProxy(&root);
    // The action is stored in a std::function, which needs a copyable closure. A unique_ptr cannot
    // be copied, so ownership moves to a shared_ptr.
    root.postCall(makeCall(log, "a", [&log = log, own = std::shared_ptr<ApartmentProxy>(std::move(own))](
                                         Apartment&, CallQueue&) {
      own->sendCall(makeCall(log, "sent"));
      log.add("a done");
    }));
    root.postCall(makeCall(log, "b"));
    ap.runUntilIdle();
  }));
  EXPECT_EQ(log.items(), (Strings{"compute", "setup", "a", "sent", "a done", "b"}));
}

class TickCounter : public KsTimerCallback {
 public:
  void onTimer(KsTimer& timer) override {
    // Stops the timer at exactly this count. With stopAfter left at 0 the condition is never met
    // by counting up from zero, and the timer goes on.
    if (++ticks == stopAfter) {
      timer.stop();
      if (onStopped) onStopped();
    }
  }
  int ticks = 0;
  int stopAfter = 0;
  std::function<void()> onStopped;
};

// The counter stops itself on its third tick and starts the second timer, whose single tick ends
// the loop 300 ms later. A timer that kept firing after stop() would have raised the count above 3
// by then.
TEST_F(CallQueueTest, ATimerFiresRepeatedlyWhileIdleUntilStopped) {
  onNewThread([&] {
    auto ap = newApartment("Timers");
    auto timer = createTimerInCurrentApartment();
    auto ender = ap->createTimer();
    TickCounter ticks, end;
    ticks.stopAfter = 3;
    end.stopAfter = 1;
    end.onStopped = [&] { ap->deactivate(); };
    // Three periods after it stopped, the counter must not have moved.
    ticks.onStopped = [&] { EXPECT_NE(ender->start(&end, 300), 0); };
    EXPECT_NE(timer->start(&ticks, 100), 0);
    ap->run();
    EXPECT_EQ(ticks.ticks, 3);
    EXPECT_EQ(end.ticks, 1);
  });
}

// The failure arises inside the destructor. A destructor that throws ends the program by default,
// so the error is logged once instead.
TEST_F(CallQueueTest, AQueueDestroyedWithoutItsWindowLogsInsteadOfThrowing) {
  onNewThread([&] {
    auto ap = newApartment("Owner");
    { CallQueueImpl never(ap.get(), nullptr, 0); }
    EXPECT_EQ(logs.count(ERROR, "apwin"), 1);
  });
}

}  // namespace
}  // namespace ks
