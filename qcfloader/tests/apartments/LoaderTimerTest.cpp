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
  void onTimer(KsTimer&) override {
    times.push_back(Clock::now());
    threads.push_back(win::GetCurrentThreadId());
    if (times.size() == 1 && firstMs_ > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(firstMs_));
      firstEnded = Clock::now();
    }
  }
  std::vector<Clock::time_point> times;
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
              // Three ticks (300, 600, 900 ms) fall due while the first firing
              // blocks; the schedule goes on at 1200 ms.
              FiringLog log(1000);
              std::unique_ptr<KsTimer> timer = timerManager().createTimer();
              timer->start(&log, 300);
              ASSERT_TRUE(pumpUntil([&] { return log.times.size() >= 3; }, 10000)) << "ticks go on after the block";
              timer->stop();
              int burst = 0;
              for (const Clock::time_point& t : log.times)
                if (t >= log.firstEnded && t < log.firstEnded + std::chrono::milliseconds(150)) ++burst;
              EXPECT_LE(burst, 1) << "the missed ticks fire once";
              EXPECT_GE(log.times[2] - log.times[0], std::chrono::milliseconds(1150))
                  << "the tick after the collapsed one keeps the schedule";
            }),
            0);
}

TEST(LoaderTimerManager, ARescheduleDoesNotRepeatTheTickThatFiredLast) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              FiringLog slow;
              FiringLog other;
              std::unique_ptr<KsTimer> a = timerManager().createTimer();
              a->start(&slow, 1000);
              ASSERT_TRUE(pumpUntil([&] { return slow.times.size() == 1; }, 5000));
              // Registering another timer builds the schedule anew.
              std::unique_ptr<KsTimer> b = timerManager().createTimer();
              b->start(&other, 50);
              pumpFor(400);
              EXPECT_EQ(slow.times.size(), 1u);
              EXPECT_GE(other.times.size(), 2u);
            }),
            0);
}

TEST(LoaderTimerManager, APeriodLongerThanTheScheduleAheadStillFiresOncePerPeriod) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              // The schedule is built 10 s ahead; this period leaves it empty once.
              FiringLog log;
              std::unique_ptr<KsTimer> timer = timerManager().createTimer();
              timer->start(&log, 10300);
              pumpFor(500);
              EXPECT_EQ(log.times.size(), 1u);
              ASSERT_TRUE(pumpUntil([&] { return log.times.size() >= 2; }, 20000)) << "the second tick comes";
              timer->stop();
              EXPECT_GE(log.times[1] - log.times[0], std::chrono::milliseconds(10250));
              EXPECT_EQ(log.times.size(), 2u);
            }),
            0);
}

}  // namespace
}  // namespace ks
