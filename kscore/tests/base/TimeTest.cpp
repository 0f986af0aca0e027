/*
 * Checks unique time stamps, time span arithmetic, one-time lazy creation and FILETIME conversion.
 * The stamp generator first runs on a settable clock, which gives exact values, and then eight
 * threads call the shared function to show that no stamp is given twice. The remaining tests share
 * no state with these and compare their results with fixed numbers or with each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "kscore/base/KsMutex.h"
#include "kscore/base/KsTime.h"
#include "platform/time/FileTime.h"

namespace ks {
namespace {

// At namespace scope so that the captureless lambda passed to the generator can read it.
std::int64_t gFakeClock = 0;

TEST(UniqueTimestamp, FollowsTheClockAndAddsOneTickWhileItStands) {
  UniqueTimestampGenerator g([] { return gFakeClock; });
  struct Step { std::int64_t clock; std::uint64_t stamp; };
  // One generator takes all steps in order, as a stamp depends on the one before. At clock 1001
  // the last stamp is already 1002, so 1003 follows; at 4000 the clock itself went back from 5000,
  // so the stamps restart there.
  for (const Step& s : {Step{1000, 1000}, Step{1000, 1001}, Step{1000, 1002},
                        Step{1001, 1003},   // clock behind the last stamp
                        Step{5000, 5000},   // clock advanced past it
                        Step{4000, 4000},   // clock set back: follow it
                        Step{4000, 4001}}) {
    gFakeClock = s.clock;
    EXPECT_EQ(g.next(), s.stamp) << "clock " << s.clock;
  }
}

TEST(UniqueTimestamp, StrictlyIncreasingUnderEightThreads) {
  constexpr int kThreads = 8, kPer = 20000;
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      got[t].reserve(kPer);
      for (int i = 0; i < kPer; ++i) got[t].push_back(nextUniqueTimestamp());
    });
  for (auto& t : ts) t.join();
  std::vector<std::uint64_t> all;
  for (auto& v : got) {
    // is_sorted accepts equal neighbours, so adjacent_find adds the strict part.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end());
    all.insert(all.end(), v.begin(), v.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "two callers got one stamp";
}

TEST(TimeSpan, MultiplyCarriesMicroseconds) {
  struct Case { TimeSpan in; std::int16_t f; TimeSpan want; };
  // 999999 us times 3000 is 2999997000 us, more than a signed 32-bit integer holds, and carries to
  // 2999 s and 997000 us.
  for (const Case& c : {Case{{1, 500000}, 3, {4, 500000}}, Case{{0, 999999}, 2, {1, 999998}},
                        Case{kOneSecond, 60, {60, 0}}, Case{{0, 999999}, 3000, {2999, 997000}},
                        Case{{1, 0}, -2, {-2, 0}}})
    EXPECT_EQ(TimeSpan::multiply(c.f, c.in), c.want) << c.in.sec << "," << c.in.usec << "x" << c.f;
}

TEST(StaticInit, GetterRacedByTwoThreadsCreatesOnce) {
  static int* slot = nullptr;
  std::atomic<int> made{0};
  int* results[2] = {nullptr, nullptr};
  auto get = [&] {
    return lazyStatic(slot, [&] {
      ++made;
      // Keeps the first creation running while the other thread reaches the getter.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return new int(7);
    });
  };
  std::thread a([&] { results[0] = get(); }), b([&] { results[1] = get(); });
  a.join();
  b.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(results[0], results[1]);
  delete slot;
}

TEST(FileTime, ConvertsTheEpochsAndBack) {
  win::SYSTEMTIME st;
  ASSERT_TRUE(win::FileTimeToSystemTime(0, &st));
  EXPECT_EQ(st.wYear, 1601);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wDayOfWeek, 1);  // Monday
  // A tick is 100 ns, so 10000 ticks make 1 ms, and 1234 ms read back as second 1, millisecond
  // 234.
  ASSERT_TRUE(win::FileTimeToSystemTime(win::kUnixEpochAsFileTime + 10000 * 1234, &st));
  EXPECT_EQ(st.wYear, 1970);
  EXPECT_EQ(st.wDayOfWeek, 4);  // Thursday
  EXPECT_EQ(st.wSecond, 1);
  EXPECT_EQ(st.wMilliseconds, 234);
  std::uint64_t back = 0;
  ASSERT_TRUE(win::SystemTimeToFileTime(st, &back));
  EXPECT_EQ(back, win::kUnixEpochAsFileTime + 10000 * 1234);
  ASSERT_TRUE(win::FileTimeToSystemTime(133000000000000000ull, &st));  // 2022-06-18 04:26:40
  EXPECT_EQ(st.wYear, 2022);
  EXPECT_EQ(st.wMonth, 6);
  EXPECT_EQ(st.wDay, 18);
  EXPECT_EQ(st.wHour, 4);
  EXPECT_EQ(st.wDayOfWeek, 6);  // Saturday
}

}  // namespace
}  // namespace ks
