// Apartments and their message loop: attachment to a thread, thread checks,
// loop variants, deactivation, exception protection, and what becomes of a
// batch whose call fails.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "kscore/KsCoreProtocols.gen.h"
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

// Assertion texts are compared whole, with the condition as well as the message, so rewording
// either one in the asserting code breaks these tests.
constexpr const char* kNotAuthentic =
    "threadId == GetCurrentThreadId() && \"Apartment is being executed on a non-authentic thread\"";
using test::ERROR;
using test::INFO;

// Each test hands calls over to queues that then own them. The check in TearDown runs after the
// test body's locals are gone, so a call still counted there has no owner left to delete it. The
// count is static and never reset, so one leaked call also fails the tests that follow it in the
// same process.
class ApartmentTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(TestCall::live.load(), 0) << "a handed-over call was not deleted"; }
  test::LogCapture logs;
  RunLog log;
};

// Stores a protection record for the calling thread, so it has to be called on the thread whose
// loop it is meant for. The tests clear it again with setThreadProtection(nullptr) before their
// thread ends.
void setProtection(int level) {
  auto rec = newProtectThreadRec();
  rec->Level = level;
  setThreadProtection(std::move(rec));
}

// Attachments behave like a stack: the newest apartment is the current one, and destroying it
// brings back the one below. With the last one gone, asking for the current apartment raises.
TEST_F(ApartmentTest, NestedAttachIsCurrentUntilDestroyedThenTheEarlierOneIsBack) {
  onNewThread([] {
    auto outer = newApartment("Outer");
    EXPECT_EQ(&currentApartment(), outer.get());
    auto inner = newApartment("Inner");
    EXPECT_EQ(currentApartment().name(), "Inner");
    inner.reset();
    EXPECT_EQ(&currentApartment(), outer.get());
    outer.reset();
    EXPECT_EQ(raisedText([] { currentApartment(); }), "ap && \"No apartment attached\"");
  });
}

TEST_F(ApartmentTest, WithoutAnApartmentTheCurrentApartmentHelpersLogAndRaise) {
  const std::vector<std::function<void()>> helpers = {
      [] { currentApartment(); },
      [] { createTimerInCurrentApartment(); },
      [] { createExternalQueueInCurrentApartment(); },
  };
  onNewThread([&] {
    for (const auto& helper : helpers) {
      // Cleared for each helper, so that the count of one below belongs to this helper alone.
      logs.clear();
      EXPECT_EQ(raisedText(helper), "ap && \"No apartment attached\"");
      EXPECT_EQ(logs.count(ERROR, "ap && \"No apartment attached\": here"), 1);
    }
  });
}

// Every operation in the table has to run on the thread that created the apartment. Called from
// the test's thread, each raises the same text and, unlike the current-apartment helpers, leaves
// no error in the log.
TEST_F(ApartmentTest, ApartmentThreadOperationsRaiseOnAnyOtherThreadWithoutLogging) {
  ApartmentThread worker("Worker");
  Apartment& ap = worker.apartment();
  const std::vector<std::pair<const char*, std::function<void()>>> bound = {
      {"run", [&] { ap.run(); }},
      {"pumpMessages", [&] { ap.pumpMessages(); }},
      {"runUntilIdle", [&] { ap.runUntilIdle(); }},
      {"messageLoop", [&] { ap.messageLoop(); }},
      {"createWaitOp", [&] { ap.createWaitOp(); }},
      {"createCallQueue", [&] { ap.createCallQueue(); }},
      {"createExternalQueue", [&] { ap.createExternalQueue(); }},
      {"closeRootQueue", [&] { ap.closeRootQueue(); }},
  };
  for (const auto& [name, op] : bound) EXPECT_EQ(raisedText(op), kNotAuthentic) << name;
  EXPECT_EQ(logs.count(ERROR, "non-authentic"), 0);

  // The operations any thread may use.
  EXPECT_EQ(ap.name(), "Worker");
  ASSERT_NE(ap.rootCallQueue(), nullptr);
  EXPECT_NE(ap.createTimer(), nullptr);
  auto proxy = ap.createProxy(ap.rootCallQueue());
  // sendCall() returns after the call has run on the worker, so the log can be read at once
  // without further waiting.
  proxy->sendCall(makeCall(log, "sent"));
  EXPECT_EQ(log.items(), Strings{"sent"});
  // Ends the worker's loop from this thread. Joining before the log is searched makes sure the
  // worker has finished.
  ap.deactivate();
  worker.join();
  EXPECT_TRUE(logs.contains(INFO, std::to_string(worker.threadId()) + " deactivate()"));
}

// A call that raises, then one posted in a later batch: which loops survive.
struct ProtectionCase {
  const char* name;
  std::optional<int> levelBeforeRun;  // none: no record
  bool setLevelInsideLoop;  // a record stored after the loop started
  bool raiseAssertion;      // else a standard exception
  bool survives;
};

// The level is taken once, when the loop starts, and covers AssertionException but not other
// exceptions. Each case runs "first", which posts "raises", which posts "later" and then throws.
// "later" can therefore run only if the loop outlives the exception.
TEST_F(ApartmentTest, OnlyAProtectionLevelReadAtLoopStartSurvivesAnAssertion) {
  const ProtectionCase cases[] = {
      {"level 2", 2, false, true, true},
      {"no record", std::nullopt, false, true, false},
      {"level 0", 0, false, true, false},
      {"record set after run started", std::nullopt, true, true, false},
      {"other exception under level 2", 2, false, false, false},
  };
  for (const ProtectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    RunLog ran;
    onNewThread([&] {
      if (c.levelBeforeRun) setProtection(*c.levelBeforeRun);
      auto ap = newApartment("Guarded");
      CallQueue& root = *ap->rootCallQueue();
      root.postCall(makeCall(ran, "first", [&](Apartment&, CallQueue& q) {
        // "raises" is posted from inside this batch and so runs in a later cycle than this line.
        // The case therefore shows that a new cycle of a running loop does not read the record
        // again.
        if (c.setLevelInsideLoop) setProtection(2);
        q.postCall(makeCall(ran, "raises", [&](Apartment&, CallQueue& q2) {
          // Posted before the throw, since nothing after it would be reached.
          q2.postCall(makeCall(ran, "later"));
          if (c.raiseAssertion) KS_FAIL("boom");
          throw std::runtime_error("boom");
        }));
      }));
      bool escaped = false;
      try {
        ap->runUntilIdle();
      } catch (const AssertionException&) {
        escaped = true;
      } catch (const std::runtime_error&) {
        escaped = true;
      }
      // A protected loop swallows the exception and returns normally, while an unprotected one
      // lets it out of runUntilIdle().
      EXPECT_EQ(escaped, !c.survives);
      setThreadProtection(nullptr);
    });
    if (c.survives) {
      EXPECT_EQ(ran.items(), (Strings{"first", "raises", "later"}));
      EXPECT_TRUE(logs.contains(INFO, "activate(): [tpr] protection level: 2"));
      EXPECT_EQ(logs.count(INFO, "activate(): Protected against exception: AssertionException(boom,KsCore:"), 1);
      EXPECT_EQ(logs.count(INFO, ") , level: 2"), 1);
    } else {
      // "later" was queued but not run. It is deleted with the apartment at the end of the thread
      // body, which TearDown confirms.
      EXPECT_EQ(ran.items(), (Strings{"first", "raises"}));
      EXPECT_EQ(logs.count(INFO, "Protected against exception"), 0);
    }
  }
}

// a, b, c and d form one batch. b posts a further call and then fails, so c and d are left over.
// They keep their place ahead of "posted by b", and b itself is not tried again. The final order
// is the same with and without protection; the difference is who continues, the same loop or the
// next one.
TEST_F(ApartmentTest, AFailedCallLeavesTheRestOfItsBatchQueuedAheadOfLaterPosts) {
  for (const int level : {1, 0}) {
    SCOPED_TRACE(level ? "protected" : "unprotected");
    RunLog ran;
    onNewThread([&] {
      if (level) setProtection(level);
      auto ap = newApartment("Batch");
      CallQueue& root = *ap->rootCallQueue();
      root.postCall(makeCall(ran, "a"));
      root.postCall(makeCall(ran, "b", [&](Apartment&, CallQueue& q) {
        q.postCall(makeCall(ran, "posted by b"));
        KS_FAIL("b failed");
      }));
      root.postCall(makeCall(ran, "c"));
      root.postCall(makeCall(ran, "d"));
      if (level) {
        // The protected loop goes on to the remaining calls by itself, so one runUntilIdle() is
        // enough.
        EXPECT_EQ(ap->runUntilIdle(), 0);
      } else {
        EXPECT_EQ(raisedText([&] { ap->runUntilIdle(); }), "b failed");
        EXPECT_EQ(ran.items(), (Strings{"a", "b"}));
        // The remainder waits for the next loop, still ahead of the later post.
        EXPECT_EQ(ap->runUntilIdle(), 0);
      }
      setThreadProtection(nullptr);
    });
    EXPECT_EQ(ran.items(), (Strings{"a", "b", "c", "d", "posted by b"}));
  }
}

// Here no second loop picks up the remainder. The test passes only if "never" neither runs nor
// stays alive, the second part being checked in TearDown.
TEST_F(ApartmentTest, AFailedBatchLeftInAnUnprotectedLoopIsDeletedWithTheApartment) {
  onNewThread([&] {
    auto ap = newApartment("Dropped");
    ap->rootCallQueue()->postCall(makeCall(log, "fails", [](Apartment&, CallQueue&) { KS_FAIL("x"); }));
    ap->rootCallQueue()->postCall(makeCall(log, "never"));
    EXPECT_EQ(raisedText([&] { ap->run(); }), "x");
  });
  EXPECT_EQ(log.items(), Strings{"fails"});
}

// Two dispatchers of one batch: whichever runs first fails once; the other
// one and the batch's calls still run, in the next cycle.
class FailingOnceDispatcher : public ExternalQueue {
 public:
  // The flag is shared between the instances, so exactly one of them fails, whichever the queue
  // happens to call first.
  FailingOnceDispatcher(RunLog& log, std::string tag, bool* failed) : log_(log), tag_(std::move(tag)), failed_(failed) {}
  bool dispatchPending(Apartment&, CallQueue&) override {
    log_.add(tag_);
    if (!*failed_) {
      *failed_ = true;
      KS_FAIL("dispatcher failed");
    }
    return false;
  }

 private:
  RunLog& log_;
  std::string tag_;
  bool* failed_;
};

// With x first, the trace is: x fails, the next cycle calls y, then the posted call runs. Three
// entries mean that the failed dispatcher is not called a second time.
TEST_F(ApartmentTest, DispatchersNotYetCalledWhenOneFailsRunInTheNextCycle) {
  RunLog ran;
  onNewThread([&] {
    setProtection(1);
    auto ap = newApartment("Dispatchers");
    bool failed = false;
    FailingOnceDispatcher x(ran, "x", &failed), y(ran, "y", &failed);
    CallQueue& root = *ap->rootCallQueue();
    root.schedulePending(&x);
    root.schedulePending(&y);
    root.postCall(makeCall(ran, "call"));
    ap->runUntilIdle();
    setThreadProtection(nullptr);
  });
  const Strings items = ran.items();
  ASSERT_EQ(items.size(), 3u);
  // The order of the two depends on the addresses of the objects, so the test only asks that they
  // differ.
  EXPECT_NE(items[0], items[1]);
  EXPECT_EQ(items[2], "call");
}

// The follow-up is posted while the loop is already working, and still runs before runUntilIdle()
// returns. A quit message left behind would make the pumpMessages() below return -1 instead of 0.
TEST_F(ApartmentTest, RunUntilIdleRunsAPriorPostAndThePostItMakes) {
  onNewThread([&] {
    auto ap = newApartment("Idle");
    ap->rootCallQueue()->postCall(makeCall(log, "prior", [&](Apartment&, CallQueue& q) {
      q.postCall(makeCall(log, "follow-up"));
    }));
    EXPECT_EQ(ap->runUntilIdle(), 0);
    EXPECT_EQ(log.items(), (Strings{"prior", "follow-up"}));
    EXPECT_EQ(ap->pumpMessages(), 0);  // and the deferred quit is gone
  });
}

// The thread's queue holds the root's batch message, then the quit, then the batch message of
// `later`. Pumping stops at the quit and returns -1, so "after quit" has to wait for the next
// pump, which finds no quit and returns 0.
TEST_F(ApartmentTest, PumpMessagesReturnsZeroWhenIdleAndMinusOneForAQuitItConsumes) {
  onNewThread([&] {
    auto ap = newApartment("Pump");
    EXPECT_EQ(ap->pumpMessages(), 0);
    auto later = ap->createCallQueue();  // its own batch message, queued behind the quit
    ap->rootCallQueue()->postCall(makeCall(log, "before quit"));
    ap->deactivate();
    later->postCall(makeCall(log, "after quit"));
    EXPECT_EQ(ap->pumpMessages(), -1);
    EXPECT_EQ(log.items(), Strings{"before quit"});
    EXPECT_EQ(ap->pumpMessages(), 0);
    EXPECT_EQ(log.items(), (Strings{"before quit", "after quit"}));
    // A quit posted directly through the platform call is reported just like one from
    // deactivate().
    win::PostQuitMessage(0);
    EXPECT_EQ(ap->pumpMessages(), -1);
    EXPECT_EQ(ap->pumpMessages(), 0);
  });
}

// The messages line up as quit, batch, quit. The first run() ends at the first quit before it
// reaches the batch, and the second runs "between" and ends at the second quit. Two quits are thus
// not merged into one.
TEST_F(ApartmentTest, TwoDeactivatesEndTwoLoopsAndLaterPostsWaitForTheSecond) {
  onNewThread([&] {
    auto ap = newApartment("Twice");
    ap->deactivate();
    ap->rootCallQueue()->postCall(makeCall(log, "between"));
    ap->deactivate();
    EXPECT_EQ(ap->run(), 0);
    EXPECT_TRUE(log.items().empty());
    EXPECT_EQ(ap->run(), 0);
    EXPECT_EQ(log.items(), Strings{"between"});
  });
}

// Records which messages a chain offers it and can consume or change the chain.
class ProbeFilter : public Win32MessageFilter {
 public:
  explicit ProbeFilter(RunLog& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  bool filterMessage(Win32Message& m) override {
    log_.add(tag_ + " filter " + std::to_string(m.msg.message));
    // Called before the result is returned, so the action can change the chain while the chain is
    // in the middle of its pass.
    if (onFilter) onFilter();
    return consume;
  }
  bool observeMessage(Win32Message& m) override {
    log_.add(tag_ + " observe " + std::to_string(m.msg.message));
    return false;
  }
  bool consume = false;
  std::function<void()> onFilter;

 private:
  RunLog& log_;
  std::string tag_;
};

class CountingWindow : public win::WindowProc {
 public:
  explicit CountingWindow(RunLog& log) : log_(log) {}
  win::LRESULT windowProc(win::HWND, win::UINT msg, win::WPARAM, win::LPARAM) override {
    // System messages, such as those sent while a window is created or destroyed, are left out so
    // that the log holds just the messages the test posts.
    if (msg >= win::WM_USER) log_.add("window " + std::to_string(msg));
    return 0;
  }

 private:
  RunLog& log_;
};

// Three messages are posted first to a thread, a message-only window and, in later steps, an
// ordinary window. For the ordinary window the observer is asked before the filters, and the
// window procedure runs unless a filter consumes the message.
TEST_F(ApartmentTest, ChainsSeeOnlyMessagesOfOrdinaryWindowsAndStopWhenChanged) {
  onNewThread([&] {
    auto ap = newApartment("Chains");
    Win32MessageLoop& loop = ap->messageLoop();
    ProbeFilter first(log, "first"), second(log, "second");
    loop.observerChain().addBack(&first);
    loop.filterChain().addBack(&first);
    loop.filterChain().addBack(&second);
    CountingWindow plain(log), messageOnly(log);
    const win::HWND plainWnd = win::CreateWindowEx(0, &plain);
    const win::HWND hiddenWnd = win::CreateWindowEx(win::HWND_MESSAGE, &messageOnly);
    // WM_USER is 1024, so this is the 1029 in the expected log entries.
    const win::UINT kMsg = win::WM_USER + 5;

    win::PostThreadMessage(win::GetCurrentThreadId(), kMsg, 0, 0);
    win::PostMessage(hiddenWnd, kMsg, 0, 0);
    ap->runUntilIdle();
    // Neither the thread message nor the message-only window's reached a chain.
    EXPECT_EQ(log.items(), Strings{"window 1029"});

    // A filter that changes the chain ends the pass: the message is not
    // consumed, and the next filter is not asked.
    first.onFilter = [&] { loop.filterChain().remove(&second); };
    win::PostMessage(plainWnd, kMsg, 0, 0);
    ap->runUntilIdle();
    EXPECT_EQ(log.items(), (Strings{"window 1029", "first observe 1029", "first filter 1029", "window 1029"}));

    // The action has to go first, since a changed chain would end the pass whatever the filter
    // returns.
    first.onFilter = nullptr;
    first.consume = true;
    win::PostMessage(plainWnd, kMsg, 0, 0);
    ap->runUntilIdle();
    // The filter is the last entry because the window no longer receives the consumed message.
    EXPECT_EQ(log.items().back(), "first filter 1029");
    // The windows refer to the procedure objects on this stack frame, so they are destroyed while
    // those still exist.
    win::DestroyWindow(plainWnd);
    win::DestroyWindow(hiddenWnd);
  });
}

}  // namespace
}  // namespace ks
