#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/msg/Msg.h"
#include "platform/msg/NextRound.h"
#include "platform/tests/TestWaits.h"

namespace ks::win {
namespace {

using test::kLongWait;

// A window procedure that runs a handler and records what reached it; it
// can own itself and delete itself in onFinalMessage.
class TestWindow : public WindowProc {
 public:
  using Handler = std::function<LRESULT(TestWindow&, HWND, UINT, WPARAM, LPARAM)>;
  explicit TestWindow(Handler handler = {}, bool ownsItself = false)
      : handler_(std::move(handler)), ownsItself_(ownsItself) {}

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    log.push_back(name(msg, wParam));
    return handler_ ? handler_(*this, hwnd, msg, wParam, lParam) : 0;
  }
  void onFinalMessage(HWND hwnd) override {
    log.push_back(IsWindow(hwnd) ? "final(still valid)" : "final");
    if (finalLog) *finalLog = log;
    if (ownsItself_) delete this;
  }

  static std::string name(UINT msg, WPARAM wParam) {
    switch (msg) {
      case WM_CREATE: return "create";
      case WM_DESTROY: return "destroy";
      case WM_NCDESTROY: return "ncdestroy";
      case WM_TIMER: return "timer" + std::to_string(wParam);
      default: return "user" + std::to_string(msg - WM_USER) + ":" + std::to_string(wParam);
    }
  }

  std::vector<std::string> log;
  std::vector<std::string>* finalLog = nullptr;

 private:
  Handler handler_;
  bool ownsItself_;
};

// Runs `body` on a fresh thread and waits for that thread's end.
void runOnThread(std::function<void()> body) {
  HTHREAD h;
  ASSERT_NE(StartThread(std::move(body), &h), 0u);
  ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0) << "thread did not end";
}

// Pumps until WM_QUIT; returns its exit code.
int pump() {
  MSG m;
  while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
  return static_cast<int>(m.wParam);
}

TEST(MsgQuit, DeferredQuitWaitsForPostsMadeWhileTheLoopRuns) {
  std::vector<std::string> log;
  int exitCode = -1;
  runOnThread([&] {
    TestWindow w([](TestWindow&, HWND hwnd, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
      if (msg == WM_USER + 1 && wp < 3) PostMessage(hwnd, WM_USER + 1, wp + 1, 0);
      return 0;
    });
    HWND hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    PostQuitMessage(7);  // already pending before the chain starts
    exitCode = pump();
    DestroyWindow(hwnd);
    log = w.log;
  });
  EXPECT_EQ(exitCode, 7);
  EXPECT_EQ(log, (std::vector<std::string>{"create", "user1:0", "user1:1", "user1:2", "user1:3",
                                           "destroy", "ncdestroy", "final"}));
}

TEST(MsgQuit, PostedQuitIsFifoAndLaterPostsWaitForTheNextLoop) {
  Event posted(true, false);
  std::atomic<HWND> hwnd{0};
  std::atomic<DWORD> tid{0};
  Event created(true, false);
  std::vector<std::string> firstLoop, secondLoop;
  HTHREAD h;
  StartThread([&] {
    TestWindow w;
    hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    tid = GetCurrentThreadId();
    created.set();
    posted.wait(kLongWait);
    w.log.clear();
    pump();
    firstLoop = w.log;
    w.log.clear();
    PostQuitMessage(0);
    pump();
    secondLoop = w.log;
    DestroyWindow(hwnd);
  }, &h);
  ASSERT_EQ(created.wait(kLongWait), WAIT_OBJECT_0);
  // Posted from another thread, as a deactivation is.
  EXPECT_TRUE(PostMessage(hwnd, WM_USER + 1, 1, 0));
  EXPECT_TRUE(PostThreadMessage(tid, WM_QUIT, 0, 0));
  EXPECT_TRUE(PostMessage(hwnd, WM_USER + 1, 2, 0));
  EXPECT_TRUE(PostThreadMessage(tid, WM_USER + 2, 3, 0));  // a thread message: dispatched to nobody
  EXPECT_TRUE(PostMessage(hwnd, WM_USER + 1, 4, 0));
  posted.set();
  ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(firstLoop, (std::vector<std::string>{"user1:1"}));
  EXPECT_EQ(secondLoop, (std::vector<std::string>{"user1:2", "user1:4"}));
}

TEST(MsgPeek, NoRemoveLeavesTheMessageAndAnEmptyQueueDoesNotBlock) {
  runOnThread([] {
    TestWindow w;
    HWND hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    PostMessage(hwnd, WM_USER + 5, 9, 0);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 5);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, hwnd);
    EXPECT_EQ(m.wParam, 9u);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    PostQuitMessage(3);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "the quit was consumed";
    DestroyWindow(hwnd);
  });
}

TEST(MsgPost, ManyProducersKeepTheirOrderAndLoseNothing) {
  constexpr int kProducers = 4, kPerProducer = 20000;
  std::vector<int> next(kProducers, 0);
  int outOfOrder = 0;
  std::atomic<HWND> hwnd{0};
  Event created(true, false);
  HTHREAD consumer;
  StartThread([&] {
    int done = 0;
    TestWindow w([&](TestWindow&, HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg != WM_USER) return 0;
      if (static_cast<int>(lp) != next[wp]) ++outOfOrder;
      next[wp] = static_cast<int>(lp) + 1;
      if (static_cast<int>(lp) == kPerProducer - 1 && ++done == kProducers) PostQuitMessage(0);
      return 0;
    });
    hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    created.set();
    MSG m;
    while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);  // no log: 80000 messages
    DestroyWindow(hwnd);
  }, &consumer);
  ASSERT_EQ(created.wait(kLongWait), WAIT_OBJECT_0);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) PostMessage(hwnd, WM_USER, p, i);
    });
  for (auto& t : producers) t.join();
  ASSERT_EQ(WaitForSingleObject(consumer, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(next, std::vector<int>(kProducers, kPerProducer));
}

// A: the sender; B: the target, whose handler sends back to A while A waits.
TEST(MsgSend, NestedSendBackToTheWaitingSenderDoesNotDeadlock) {
  std::atomic<HWND> hwndB{0};
  Event bReady(true, false);
  std::atomic<DWORD> ranOnB{0}, ranOnA{0};
  LRESULT result = -1;
  HTHREAD b;
  StartThread([&] {
    TestWindow w([&](TestWindow&, HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg != WM_USER + 2) return 0;
      ranOnB = GetCurrentThreadId();
      const LRESULT back = SendMessage(static_cast<HWND>(lp), WM_USER + 3, wp, 0);
      return back + 1;
    });
    hwndB = CreateWindowEx(HWND_MESSAGE, &w);
    bReady.set();
    pump();
    DestroyWindow(hwndB);
  }, &b);
  ASSERT_EQ(bReady.wait(kLongWait), WAIT_OBJECT_0);
  HTHREAD a;
  DWORD aId = StartThread([&] {
    TestWindow w([&](TestWindow&, HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
      if (msg != WM_USER + 3) return 0;
      ranOnA = GetCurrentThreadId();
      return static_cast<LRESULT>(wp) * 2;
    });
    HWND hwndA = CreateWindowEx(HWND_MESSAGE, &w);
    result = SendMessage(hwndB, WM_USER + 2, 5, static_cast<LPARAM>(hwndA));
    DestroyWindow(hwndA);
  }, &a);
  ASSERT_EQ(WaitForSingleObject(a, kLongWait), WAIT_OBJECT_0) << "deadlock";
  EXPECT_EQ(result, 11);
  EXPECT_EQ(ranOnA.load(), aId);
  EXPECT_EQ(ranOnB.load(), GetWindowThreadProcessId(hwndB));
  PostMessage(hwndB, WM_QUIT, 0, 0);
  ASSERT_EQ(WaitForSingleObject(b, kLongWait), WAIT_OBJECT_0);
}

TEST(MsgSend, SameThreadSendCallsTheProcedureDirectly) {
  runOnThread([] {
    TestWindow w([](TestWindow&, HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
      return msg == WM_USER ? static_cast<LRESULT>(wp) + 100 : 0;
    });
    HWND hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 1, 0), 101);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "nothing was queued";
    DestroyWindow(hwnd);
  });
}

// The target thread never pumps; it ends (or destroys the window) while the
// sender waits. Whether the send is queued before the end or finds the window
// gone, the sender gets 0 and the procedure never runs.
TEST(MsgSend, SenderIsReleasedWithZeroWhenTheTargetGoesAway) {
  for (bool destroyOnly : {false, true}) {
    SCOPED_TRACE(destroyOnly ? "window destroyed" : "thread ended");
    std::atomic<HWND> hwnd{0};
    std::atomic<DWORD> targetId{0};
    std::atomic<int> calls{0};
    Event created(true, false), sending(true, false);
    HTHREAD target, sender;
    StartThread([&] {
      TestWindow w([&](TestWindow&, HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_USER) ++calls;
        return 42;
      });
      hwnd = CreateWindowEx(HWND_MESSAGE, &w);
      targetId = GetCurrentThreadId();
      created.set();
      sending.wait(kLongWait);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the send get queued
      if (destroyOnly) DestroyWindow(hwnd);
      // Ending with the window alive: the thread's end removes it.
    }, &target);
    ASSERT_EQ(created.wait(kLongWait), WAIT_OBJECT_0);
    LRESULT result = -1;
    StartThread([&] {
      sending.set();
      result = SendMessage(hwnd, WM_USER, 0, 0);
    }, &sender);
    ASSERT_EQ(WaitForSingleObject(sender, kLongWait), WAIT_OBJECT_0) << "sender never released";
    ASSERT_EQ(WaitForSingleObject(target, kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetWindowThreadProcessId(hwnd), 0u);
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
    EXPECT_FALSE(PostThreadMessage(targetId, WM_USER, 0, 0));
  }
}

// Left waiting, the sender would hang for good; the exception itself still
// leaves the target's GetMessage, as it would from DispatchMessage.
TEST(MsgSend, SenderIsReleasedWithZeroWhenTheProcedureThrows) {
  std::atomic<HWND> hwnd{0};
  Event created(true, false);
  bool caught = false;
  HTHREAD target;
  StartThread([&] {
    TestWindow w([](TestWindow&, HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_USER) throw std::runtime_error("handler failed");
      return 0;
    });
    hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    created.set();
    MSG m;
    try {
      GetMessage(&m, 0, 0, 0);
    } catch (const std::runtime_error&) {
      caught = true;
    }
    DestroyWindow(hwnd);
  }, &target);
  ASSERT_EQ(created.wait(kLongWait), WAIT_OBJECT_0);
  LRESULT result = -1;
  HTHREAD sender;
  StartThread([&] { result = SendMessage(hwnd, WM_USER, 0, 0); }, &sender);
  ASSERT_EQ(WaitForSingleObject(sender, kLongWait), WAIT_OBJECT_0) << "sender never released";
  ASSERT_EQ(WaitForSingleObject(target, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(caught);
}

// The handler keeps the queue busy for 120 ms by posting the next step before
// it returns, so a 50 ms timer (due at 50, 100, 150 ms) can only come after
// the chain, once for both missed periods; the next expiry is 150 ms, far
// from the moment the first one is handled.
TEST(MsgTimer, FiresOnceForManyMissedPeriodsAndOnlyWhenTheQueueIsEmpty) {
  struct Case {
    const char* name;
    bool quitAfterChain;  // a pending quit also outranks an expired timer
    std::vector<std::string> want;
  };
  const std::vector<std::string> chain{"user1:0", "user1:1", "user1:2",
                                       "user1:3", "user1:4", "user1:5"};
  std::vector<std::string> timerThenIdle = chain;
  timerThenIdle.insert(timerThenIdle.end(), {"timer42", "timer42"});
  for (const Case& c : {Case{"timer", false, timerThenIdle}, Case{"quit first", true, chain}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    int timersStillDue = 0;
    runOnThread([&] {
      int timers = 0;
      TestWindow w([&](TestWindow&, HWND hwnd, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
        if (msg == WM_USER + 1) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (wp < 5)
            PostMessage(hwnd, WM_USER + 1, wp + 1, 0);
          else if (c.quitAfterChain)
            PostQuitMessage(0);
        } else if (msg == WM_TIMER && ++timers == 1) {
          MSG m;
          timersStillDue += PeekMessage(&m, 0, WM_TIMER, WM_TIMER, PM_NOREMOVE);
        } else if (msg == WM_TIMER) {
          EXPECT_TRUE(KillTimer(hwnd, wp));
          EXPECT_FALSE(KillTimer(hwnd, wp));
          PostQuitMessage(0);
        }
        return 0;
      });
      HWND hwnd = CreateWindowEx(HWND_MESSAGE, &w);
      ASSERT_EQ(SetTimer(hwnd, 42, 50), 42u);
      w.log.clear();
      PostMessage(hwnd, WM_USER + 1, 0, 0);
      pump();
      log = w.log;
      DestroyWindow(hwnd);
    });
    EXPECT_EQ(log, c.want);
    EXPECT_EQ(timersStillDue, 0) << "missed periods were not merged into one";
  }
}

// A thread posted to without pause still runs its expired timers, within a
// few dozen messages: a keep-alive on a busy thread is not starved.
TEST(MsgTimer, ANeverEmptyQueueStillRunsAnExpiredTimerWithinAFewMessages) {
  int afterExpiry = -1;
  runOnThread([&] {
    std::int64_t dueNs = 0;
    bool timerCame = false;
    TestWindow w([&](TestWindow&, HWND hwnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
      const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
      if (msg == WM_USER + 1) {
        if (now >= dueNs) ++afterExpiry;
        // The chain ends once the timer came, or far past the turn it
        // should have had.
        if (timerCame || afterExpiry > 100'000)
          PostQuitMessage(0);
        else
          PostMessage(hwnd, WM_USER + 1, 0, 0);
      } else if (msg == WM_TIMER && !timerCame) {
        timerCame = true;
        KillTimer(hwnd, 7);
      }
      return 0;
    });
    HWND hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    afterExpiry = 0;
    dueNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count() +
            20'000'000;
    ASSERT_EQ(SetTimer(hwnd, 7, 20), 7u);
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    pump();
    DestroyWindow(hwnd);
  });
  EXPECT_GE(afterExpiry, 0);
  EXPECT_LE(afterExpiry, 64) << "the timer waited behind a queue that never emptied";
}

TEST(MsgTimer, RestartingReplacesThePeriodAndIdZeroStillSucceeds) {
  runOnThread([] {
    int fired = 0;
    TestWindow w([&](TestWindow&, HWND hwnd, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
      if (msg == WM_TIMER) {
        EXPECT_EQ(wp, 0u);
        if (++fired == 3) {
          KillTimer(hwnd, 0);
          PostQuitMessage(0);
        }
      }
      return 0;
    });
    HWND hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    EXPECT_EQ(SetTimer(hwnd, 0, 3600 * 1000), 1u);
    EXPECT_EQ(SetTimer(hwnd, 0, 10), 1u);  // the hour-long period is gone
    pump();
    EXPECT_EQ(fired, 3);
    DestroyWindow(hwnd);
  });
}

TEST(MsgWindow, DestroyDropsQueuedMessagesAndTimersThenCallsFinalMessage) {
  std::vector<std::string> finalLog, otherLog;
  runOnThread([&] {
    auto* doomed = new TestWindow({}, /*ownsItself=*/true);
    doomed->finalLog = &finalLog;
    HWND hwnd = CreateWindowEx(HWND_MESSAGE, doomed);
    TestWindow other;
    HWND otherHwnd = CreateWindowEx(HWND_MESSAGE, &other);
    EXPECT_EQ(GetParent(hwnd), HWND_MESSAGE);
    ASSERT_TRUE(SetTimer(hwnd, 1, 10));
    for (WPARAM i = 0; i < 3; ++i) PostMessage(hwnd, WM_USER, i, 0);
    PostMessage(otherHwnd, WM_USER, 7, 0);
    MSG retrieved;
    ASSERT_TRUE(PeekMessage(&retrieved, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(retrieved.hwnd, hwnd);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the timer has expired
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 9, 0));
    EXPECT_EQ(DispatchMessage(&retrieved), 0) << "retrieved before the destruction";
    PostQuitMessage(0);
    pump();
    otherLog = other.log;
    DestroyWindow(otherHwnd);
  });
  EXPECT_EQ(finalLog, (std::vector<std::string>{"create", "destroy", "ncdestroy", "final"}));
  EXPECT_EQ(otherLog, (std::vector<std::string>{"create", "user0:7"}));
}

TEST(MsgWindow, OnlyTheOwnerThreadMayDestroyAWindow) {
  std::atomic<HWND> hwnd{0};
  Event created(true, false), checked(true, false);
  HTHREAD h;
  StartThread([&] {
    TestWindow w;
    hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    created.set();
    checked.wait(kLongWait);
    EXPECT_TRUE(DestroyWindow(hwnd));
  }, &h);
  ASSERT_EQ(created.wait(kLongWait), WAIT_OBJECT_0);
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_FALSE(SetTimer(hwnd, 1, 100));
  EXPECT_TRUE(IsWindow(hwnd));
  checked.set();
  ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
}

TEST(MsgWindow, FailedCreationAndUnknownHandlesAreRefused) {
  runOnThread([] {
    std::vector<std::string> finalLog;
    auto* refusing = new TestWindow(
        [](TestWindow&, HWND, UINT msg, WPARAM, LPARAM) -> LRESULT { return msg == WM_CREATE ? -1 : 0; },
        /*ownsItself=*/true);
    refusing->finalLog = &finalLog;
    EXPECT_EQ(CreateWindowEx(HWND_MESSAGE, refusing), 0u);
    EXPECT_EQ(finalLog, (std::vector<std::string>{"create", "destroy", "ncdestroy", "final"}));

    TestWindow w;
    EXPECT_EQ(CreateWindowEx(HWND_MESSAGE, nullptr), 0u);
    EXPECT_EQ(CreateWindowEx(0x7FFFFFF0u, &w), 0u) << "unknown parent";
    const HWND unknown = 0x7FFFFFF0u;
    EXPECT_FALSE(IsWindow(unknown));
    EXPECT_FALSE(IsWindow(0));
    EXPECT_FALSE(PostMessage(unknown, WM_USER, 0, 0));
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(unknown, WM_USER, 0, 0), 0);
    EXPECT_EQ(SetTimer(unknown, 1, 100), 0u);
    EXPECT_FALSE(KillTimer(unknown, 1));
    EXPECT_FALSE(DestroyWindow(unknown));
    EXPECT_EQ(GetParent(unknown), 0u);
    EXPECT_EQ(GetWindowThreadProcessId(unknown), 0u);
    MSG threadMessage{0, WM_USER, 0, 0, 0};
    EXPECT_EQ(DispatchMessage(&threadMessage), 0);
    EXPECT_FALSE(PostThreadMessage(0, WM_USER, 0, 0));

    HWND child = CreateWindowEx(0, &w);
    ASSERT_NE(child, 0u);
    TestWindow w2;
    HWND grandChild = CreateWindowEx(child, &w2);
    EXPECT_EQ(GetParent(grandChild), child);
    EXPECT_EQ(GetWindowThreadProcessId(child), GetCurrentThreadId());
    EXPECT_NE(grandChild, child);
    DestroyWindow(grandChild);
    DestroyWindow(child);
  });
}

TEST(MsgThread, WaitHonoursItsTimeoutAndReturnsWhenTheThreadEnds) {
  Event release(true, false);
  HTHREAD h;
  const DWORD tid = StartThread([&] { release.wait(kLongWait); }, &h);
  ASSERT_NE(tid, 0u);
  ASSERT_TRUE(h);
  HTHREAD opened = OpenThread(tid);
  ASSERT_TRUE(opened);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(opened, 60), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);

  release.set();
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kLongWait / 2));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(OpenThread(tid)) << "an ended thread is no longer known";
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

// A library's own per-thread cleanup (a pthread key made after this layer's)
// is over when a waiter sees the thread end.
TEST(MsgThread, TheEndIsSignalledAfterOtherLibrariesPerThreadCleanup) {
  static std::atomic<bool> cleaned{false};
  OpenThread(GetCurrentThreadId());  // this layer's key comes first
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, [](void*) {
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
              cleaned = true;
            }),
            0);
  HTHREAD h;
  ASSERT_NE(StartThread([&] { pthread_setspecific(key, &key); }, &h), 0u);
  ASSERT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(cleaned.load());
  pthread_key_delete(key);
}

TEST(MsgThread, ThreadLocalObjectsMayStillDestroyTheirWindowsAtThreadEnd) {
  static std::vector<std::string>* finalLog;
  std::vector<std::string> log;
  finalLog = &log;
  struct Owner {
    TestWindow w;
    HWND hwnd = 0;
    ~Owner() {
      w.finalLog = finalLog;
      EXPECT_TRUE(DestroyWindow(hwnd));
    }
  };
  runOnThread([] {
    TestWindow probe;  // the layer is in use before the thread_local exists
    DestroyWindow(CreateWindowEx(HWND_MESSAGE, &probe));
    thread_local Owner owner;
    owner.hwnd = CreateWindowEx(HWND_MESSAGE, &owner.w);
  });
  EXPECT_EQ(log, (std::vector<std::string>{"create", "destroy", "ncdestroy", "final"}));
}

TEST(MsgEvent, ManualAndAutoResetSemantics) {
  Event manual(true, true), autoReset(false, true);
  EXPECT_EQ(manual.wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(manual.wait(0), WAIT_OBJECT_0);
  manual.reset();
  EXPECT_EQ(manual.wait(0), WAIT_TIMEOUT);
  EXPECT_EQ(autoReset.wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(autoReset.wait(0), WAIT_TIMEOUT);

  Event go(false, false);
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    if (go.wait(INFINITE) == WAIT_OBJECT_0) ++woken;
  });
  go.set();
  waiter.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(go.wait(0), WAIT_TIMEOUT) << "the waiter's wait reset it";
}

// The callback reads one byte at a time, so a level-triggered watch fires
// once per byte; at the third it removes itself.
TEST(MsgWatch, PipeWatchFiresOnTheOwningThreadAndCanUnwatchItself) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  Event watching(true, false);
  std::vector<char> got;
  std::atomic<DWORD> owner{0}, ranOn{0};
  int afterUnwatch = -1;
  HTHREAD h;
  StartThread([&] {
    owner = GetCurrentThreadId();
    int id = 0;
    id = WatchFd(fds[0], EPOLLIN, [&](std::uint32_t events) {
      ranOn = GetCurrentThreadId();
      EXPECT_TRUE(events & EPOLLIN);
      char c;
      if (::read(fds[0], &c, 1) == 1) got.push_back(c);
      if (got.size() == 3) {
        EXPECT_TRUE(UnwatchFd(id));
        PostQuitMessage(0);
      }
    });
    EXPECT_GT(id, 0);
    watching.set();
    pump();
    // Two bytes remain readable, but nothing is watching them any more.
    MSG m;
    const size_t before = got.size();
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    afterUnwatch = static_cast<int>(got.size() - before);
    EXPECT_FALSE(UnwatchFd(id));
    EXPECT_FALSE(ModifyFdWatch(id, EPOLLIN));
  }, &h);
  ASSERT_EQ(watching.wait(kLongWait), WAIT_OBJECT_0);
  ASSERT_EQ(::write(fds[1], "abcde", 5), 5);
  ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
  EXPECT_EQ(ranOn.load(), owner.load());
  EXPECT_EQ(afterUnwatch, 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A socket layer posts from its callbacks; the loop sees the posts at once.
TEST(MsgWatch, PostsFromACallbackReachTheLoopAndPeekRunsReadyCallbacks) {
  runOnThread([] {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    TestWindow w;
    HWND hwnd = CreateWindowEx(HWND_MESSAGE, &w);
    int id = WatchFd(fds[0], EPOLLIN, [&](std::uint32_t) {
      char c;
      while (::read(fds[0], &c, 1) == 1) PostMessage(hwnd, WM_USER, static_cast<WPARAM>(c), 0);
    });
    ASSERT_EQ(::write(fds[1], "A", 1), 1);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>('A'));
    // Switched off: the byte stays unread and nothing is posted.
    EXPECT_TRUE(ModifyFdWatch(id, 0));
    ASSERT_EQ(::write(fds[1], "B", 1), 1);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_TRUE(ModifyFdWatch(id, EPOLLIN));
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>('B'));
    EXPECT_TRUE(UnwatchFd(id));
    DestroyWindow(hwnd);
    ::close(fds[0]);
    ::close(fds[1]);
  });
}

// A waiting call's modal loop serves other windows, their timers and fd
// watches, but leaves thread messages, a quit and the messages of the
// window it waits inside for the thread's own loop, in their order.
TEST(MsgModalWait, ServesOtherWindowsAndLeavesThreadMessagesAndTheWaitingWindowForTheLoop) {
  runOnThread([] {
    TestWindow other;
    const HWND otherWnd = CreateWindowEx(HWND_MESSAGE, &other);
    bool served = false;
    bool timedOut = true;
    TestWindow waiting([&](TestWindow&, HWND self, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg != WM_USER + 1) return 0;
      PostMessage(self, WM_USER + 2, 0, 0);
      PostThreadMessage(GetCurrentThreadId(), WM_USER + 3, 0, 0);
      PostMessage(otherWnd, WM_USER + 4, 0, 0);
      SetTimer(otherWnd, 7, 10);
      PostQuitMessage(5);
      served = WaitServing([&] { return other.log.size() >= 3; }, kLongWait);
      KillTimer(otherWnd, 7);
      // Nothing left that it may serve: it returns when its time is up.
      timedOut = !WaitServing([] { return false; }, 30);
      return 0;
    });
    const HWND waitingWnd = CreateWindowEx(HWND_MESSAGE, &waiting);
    PostMessage(waitingWnd, WM_USER + 1, 0, 0);
    MSG m;
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    DispatchMessage(&m);
    EXPECT_TRUE(served);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(other.log, (std::vector<std::string>{"create", "user4:0", "timer7"}));
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.hwnd, waitingWnd);
    EXPECT_EQ(m.message, WM_USER + 2);
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.hwnd, 0u);
    EXPECT_EQ(m.message, WM_USER + 3);
    EXPECT_FALSE(GetMessage(&m, 0, 0, 0)) << "the quit stays for the loop";
    EXPECT_EQ(m.wParam, 5u);
    DestroyWindow(waitingWnd);
    DestroyWindow(otherWnd);
  });
}

// A window's timers are separate callbacks (an apartment's window carries
// all of its timers): a modal wait inside one timer's handler serves the
// window's other timers, never that one again.
TEST(MsgModalWait, ServesAWindowsOtherTimersButNotTheTimerItWaitsIn) {
  runOnThread([] {
    int firstRuns = 0;
    int secondRuns = 0;
    TestWindow w([&](TestWindow&, HWND self, UINT msg, WPARAM id, LPARAM) -> LRESULT {
      if (msg != WM_TIMER) return 0;
      if (id == 2) {
        ++secondRuns;
        return 0;
      }
      if (++firstRuns > 1) return 0;
      SetTimer(self, 2, 10);
      WaitServing([&] { return secondRuns >= 3; }, kLongWait);
      return 0;
    });
    const HWND h = CreateWindowEx(HWND_MESSAGE, &w);
    SetTimer(h, 1, 10);
    MSG m;
    while (firstRuns == 0 && GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
    EXPECT_EQ(firstRuns, 1) << "the timer ran again inside its own handler";
    EXPECT_GE(secondRuns, 3);
    DestroyWindow(h);
  });
}

// Work put off to the next round runs after what was posted before it was
// asked, once however often it was asked meanwhile, never inside the ask,
// and again on the round after when its own run asks for it.
TEST(MsgNextRound, RunsOnceAfterWhatWasPostedBeforeAndAgainWhenItsRunAsks) {
  runOnThread([] {
    std::vector<std::string> order;
    TestWindow marker([&](TestWindow&, HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_USER) order.push_back("posted before");
      return 0;
    });
    const HWND h = CreateWindowEx(HWND_MESSAGE, &marker);
    bool askAgain = true;
    NextRound round([&] {
      order.push_back("work");
      if (std::exchange(askAgain, false)) round.ask();
    });
    PostMessage(h, WM_USER, 0, 0);
    EXPECT_TRUE(round.ask());
    EXPECT_TRUE(round.ask());
    EXPECT_TRUE(order.empty()) << "the work ran inside the ask";
    EXPECT_TRUE(WaitServing([&] { return order.size() == 3; }, kLongWait));
    PostMessage(h, WM_USER, 0, 0);
    EXPECT_TRUE(WaitServing([&] { return order.size() == 4; }, kLongWait));
    EXPECT_EQ(order, (std::vector<std::string>{"posted before", "work", "work", "posted before"}));
    DestroyWindow(h);
  });
}

// Work put off for a time runs once that time has passed, however often
// it was asked meanwhile; asked for the next round as well, it runs then,
// once.
TEST(MsgNextRound, RunsLaterOnceOrOnTheNextRoundWhenThatIsAskedToo) {
  runOnThread([] {
    int runs = 0;
    NextRound later([&] { ++runs; });
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(later.askAfter(100));
    EXPECT_TRUE(later.askAfter(100));
    EXPECT_TRUE(WaitServing([&] { return runs == 1; }, kLongWait));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));

    EXPECT_TRUE(later.askAfter(60000));
    EXPECT_TRUE(later.ask());
    EXPECT_TRUE(WaitServing([&] { return runs == 2; }, kLongWait));
    // The time asked for first is forgotten: the next ask for later stands
    // on its own.
    EXPECT_TRUE(later.askAfter(10));
    EXPECT_TRUE(WaitServing([&] { return runs == 3; }, kLongWait));
  });
}

}  // namespace
}  // namespace ks::win
