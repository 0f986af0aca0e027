#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kscore/base/ProcessContext.h"
#include "kscore/execution/Apartment.h"
#include "qcfloader/apartments/Ldr_TimerManager.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "qcfloader/tests/interpreter/FlowTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using ftest::pumpFor;
using ftest::pumpUntil;
using ltest::exec;
using ltest::LifecycleLog;
using ltest::Strings;
using ltest::var;
using Clock = std::chrono::steady_clock;

// A body that counts its runs in the variable `name`.
std::string counting(const std::string& name) {
  return R"(<Expression><AssignTo Variable=")" + name + R"("><Sum><Literal Value="@{)" + name +
         R"(}"/><Literal Value="1"/></Sum></AssignTo></Expression>)";
}

int count(QcfLoaderCtrl& c, const std::string& name) { return std::stoi(var(c, name)); }

// Records every firing of a timer: when and on which thread.
class FiringLog final : public KsTimerCallback {
 public:
  // The first firing blocks its thread for `firstMs`.
  explicit FiringLog(int firstMs = 0) : firstMs_(firstMs) {}
  void onTimer(KsTimer& timer) override {
    times.push_back(Clock::now());
    const auto* own = dynamic_cast<const Ldr_Timer*>(&timer);
    due.push_back(own ? own->lastFired() : 0);
    threads.push_back(win::GetCurrentThreadId());
    if (times.size() == 1 && firstMs_ > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(firstMs_));
      firstEnded = Clock::now();
    }
  }
  std::vector<Clock::time_point> times;
  // When each tick was due by the schedule (100-ns units), which no delay
  // of the owner's thread moves.
  std::vector<std::int64_t> due;
  std::vector<win::DWORD> threads;
  Clock::time_point firstEnded;

 private:
  int firstMs_;
};

// The period is read against a timer of 100 ms on the same manager, started
// with it: a loaded machine delays and collapses the ticks of both alike,
// where a count over a fixed time would come out short. Ten ticks of 100 ms
// are nine periods apart however fast the machine.
TEST(LoaderSetTimer, ByDefaultRunsItsBodyAboutTenTimesASecondFromTheThreadsTimerManager) {
  LifecycleLog lifecycle;
  test::LogCapture logs;
  std::size_t alongside = 0;
  Clock::duration took{};
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              const auto start = Clock::now();
              exec(c, R"(<Variable Name="n" Value="0"/><SetTimer Timer="t">)" + counting("n") + "</SetTimer>");
              EXPECT_NE(currentThreadContext().slot(ThreadContext::kSlotTimerManager), nullptr);
              FiringLog reference;
              std::unique_ptr<KsTimer> timer = timerManager().createTimer();
              timer->start(&reference, 100);
              ASSERT_TRUE(pumpUntil([&] { return count(c, "n") >= 10; }, 60000));
              took = Clock::now() - start;
              alongside = reference.times.size();
            }),
            0);
  EXPECT_GE(took, std::chrono::milliseconds(850));
  EXPECT_GE(alongside, 8u);
  EXPECT_LE(alongside, 12u);
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, " setTimer: "));
  EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, " timeout: "));
  // The manager's thread went with the apartment that owned it.
  EXPECT_EQ(lifecycle.of("TimeManager:Default/"), (Strings{"TimeManager:Default/starting", "TimeManager:Default/exit"}));
}

TEST(LoaderSetTimer, WithoutPriorityRunsFromTheApartmentsOwnTimer) {
  LifecycleLog lifecycle;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, R"(<Variable Name="n" Value="0"/><SetTimer Timer="t" Ms="30" Priority="false">)" +
                          counting("n") + "</SetTimer>");
              EXPECT_TRUE(pumpUntil([&] { return count(c, "n") >= 3; }, 5000));
              EXPECT_EQ(currentThreadContext().slot(ThreadContext::kSlotTimerManager), nullptr);
            }),
            0);
  EXPECT_TRUE(lifecycle.of("TimeManager:").empty());
}

TEST(LoaderSetTimer, ASecondTimerOfTheSameNameReplacesTheFirstAndDisablingOnlyStops) {
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, R"(<Variable Name="n" Value="0"/><Variable Name="m" Value="0"/><Variable Name="other" Value="0"/>)");
              exec(c, R"(<SetTimer Timer="t" Ms="20">)" + counting("n") + "</SetTimer>");
              exec(c, R"(<SetTimer Timer="u" Ms="20">)" + counting("other") + "</SetTimer>");
              ASSERT_TRUE(pumpUntil([&] { return count(c, "n") >= 2; }, 5000));
              exec(c, R"(<SetTimer Timer="t" Ms="20">)" + counting("m") + "</SetTimer>");
              const int nAtReplace = count(c, "n");
              ASSERT_TRUE(pumpUntil([&] { return count(c, "m") >= 3; }, 5000));
              EXPECT_EQ(count(c, "n"), nAtReplace);

              exec(c, R"(<SetTimer Timer="t" Enabled="false"/>)");
              const int mAtDisable = count(c, "m");
              const int otherAtDisable = count(c, "other");
              pumpFor(200);
              EXPECT_EQ(count(c, "m"), mAtDisable);
              // Another name is not touched.
              EXPECT_GT(count(c, "other"), otherAtDisable);
            }),
            0);
}

TEST(LoaderSetTimer, ABodyMayStopItsOwnTimer) {
  for (const char* priority : {"true", "false"}) {
    SCOPED_TRACE(priority);
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                exec(c, std::string(R"(<Variable Name="n" Value="0"/><SetTimer Timer="t" Ms="20" Priority=")") +
                            priority + "\">" + counting("n") + R"(<SetTimer Timer="t" Enabled="false"/></SetTimer>)");
                pumpFor(300);
                EXPECT_EQ(count(c, "n"), 1);
              }),
              0);
  }
}

TEST(LoaderSetTimer, AFailingBodyIsLoggedAndTheTimerGoesOn) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              exec(c, R"(<Variable Name="n" Value="0"/><SetTimer Timer="t" Ms="20">)" + counting("n") +
                          "<NoSuchMacro/></SetTimer>");
              EXPECT_TRUE(pumpUntil([&] { return count(c, "n") >= 3; }, 5000));
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(timeout: the body failed: AssertionException(res && "Undefined macro")"));
}

TEST(LoaderSetTimer, APeriodOfZeroOrLessStillTicks) {
  struct Case {
    const char* attributes;
    bool warned;
  } table[] = {
      {R"(Ms="0")", true},
      {R"(Ms="-5")", true},
      {R"(Ms="-5" Priority="false")", false},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.attributes);
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                exec(c, std::string(R"(<Variable Name="n" Value="0"/><SetTimer Timer="t" )") + t.attributes + ">" +
                            counting("n") + "</SetTimer>");
                EXPECT_TRUE(pumpUntil([&] { return count(c, "n") >= 3; }, 5000));
              }),
              0);
    EXPECT_EQ(logs.contains(log4cplus::WARN_LOG_LEVEL, "a period of 0 ms has no end of ticks; using 1 ms"), t.warned);
  }
}

TEST(LoaderTimerManager, FiresOnTheOwningThreadAndStopsWhenStopped) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              FiringLog log;
              std::unique_ptr<KsTimer> timer = timerManager().createTimer();
              timer->start(&log, 20);
              ASSERT_TRUE(pumpUntil([&] { return log.times.size() >= 3; }, 5000));
              for (win::DWORD id : log.threads) EXPECT_EQ(id, win::GetCurrentThreadId());
              timer->stop();
              const std::size_t atStop = log.times.size();
              pumpFor(150);
              EXPECT_EQ(log.times.size(), atStop);
              // One manager per thread.
              EXPECT_EQ(&timerManager(), currentThreadContext().slot(ThreadContext::kSlotTimerManager));
            }),
            0);
}

TEST(LoaderTimerManager, TicksThatFellDueWhileTheOwnerWasBusyCollapseIntoOneFiring) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              // Four ticks (200 to 800 ms) fall due while the first firing
              // blocks, and were handed over before it ends unless the timer
              // thread lags by more than 600 ms: the first of them never
              // fires on its own. The firings are judged by when their ticks
              // were due, which no delay of this thread moves.
              constexpr std::int64_t kPeriod = 200 * 10000;
              FiringLog log(1000);
              std::unique_ptr<KsTimer> timer = timerManager().createTimer();
              timer->start(&log, 200);
              ASSERT_TRUE(pumpUntil([&] { return log.times.size() >= 3; }, 60000)) << "ticks go on after the block";
              timer->stop();
              EXPECT_GE(log.due[1] - log.due[0], 2 * kPeriod) << "the missed ticks fire once";
              for (std::size_t i = 1; i < log.due.size(); ++i) {
                EXPECT_GT(log.due[i], log.due[i - 1]) << "firing " << i;
                EXPECT_EQ((log.due[i] - log.due[0]) % kPeriod, 0) << "firing " << i << " left the schedule";
              }
            }),
            0);
}

TEST(LoaderTimerManager, ARescheduleDoesNotRepeatTheTickThatFiredLast) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              constexpr std::int64_t kSlowPeriod = 1000 * 10000;
              FiringLog slow;
              FiringLog other;
              std::unique_ptr<KsTimer> a = timerManager().createTimer();
              a->start(&slow, 1000);
              ASSERT_TRUE(pumpUntil([&] { return slow.times.size() == 1; }, 60000));
              // Registering another timer builds the schedule anew. A repeat
              // would be due at once, before the other's second tick.
              std::unique_ptr<KsTimer> b = timerManager().createTimer();
              b->start(&other, 50);
              ASSERT_TRUE(pumpUntil([&] { return other.times.size() >= 2; }, 60000));
              pumpFor(400);
              // A busy machine may have reached the slow timer's next tick.
              for (std::size_t i = 1; i < slow.due.size(); ++i)
                EXPECT_GE(slow.due[i] - slow.due[0], kSlowPeriod) << "firing " << i << " repeated a tick";
            }),
            0);
}

TEST(LoaderTimerManager, APeriodLongerThanTheScheduleAheadStillFiresOncePerPeriod) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              // The schedule is built 10 s ahead; this period leaves it empty
              // once. The owner's thread may run either firing late on a busy
              // machine, so the period is judged by when the ticks were due,
              // and the second firing only by its earliest time.
              constexpr std::int64_t kPeriodMs = 10300;
              FiringLog log;
              std::unique_ptr<KsTimer> timer = timerManager().createTimer();
              const Clock::time_point started = Clock::now();
              timer->start(&log, kPeriodMs);
              ASSERT_TRUE(pumpUntil([&] { return !log.times.empty(); }, 60000)) << "the first tick comes";
              pumpFor(500);
              EXPECT_EQ(log.times.size(), 1u) << "the empty schedule fired at once";
              ASSERT_TRUE(pumpUntil([&] { return log.times.size() >= 2; }, 60000)) << "the second tick comes";
              timer->stop();
              EXPECT_EQ(log.times.size(), 2u);
              constexpr std::int64_t kUnitsPerMs = 10000;
              EXPECT_EQ(log.due[1] - log.due[0], kPeriodMs * kUnitsPerMs) << "one tick a period, none between";
              EXPECT_GE(log.times[1] - started, std::chrono::milliseconds(kPeriodMs - 50)) << "the second came early";
            }),
            0);
}

}  // namespace
}  // namespace ks
