// When memory goes back, judged from readings of the heap alone: a fall in
// bytes from the peak since memory last went back, not the churn of a few
// megabytes nor a heap still half in use; once per fall, or twice where
// other threads freed more while or after the first give-back ran; and a
// give-back that freed little teaches what lies apart from the heap, until
// the heap's use halves again. Memory goes back in slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/FreeMemory.h"

namespace ks::win {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A reading in MiB: in use, held, resident.
HeapUse mib(std::size_t inUse, std::size_t held, std::size_t resident) {
  return {inUse * kMiB, held * kMiB, resident * kMiB};
}

TEST(HeapFall, GivesBackOncePerFallInBytesFromThePeak) {
  struct Step {
    HeapUse now;
    bool fell;
    // When it fell: what giving back left.
    HeapUse after{};
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a page that held much in few objects leaves",
       {{mib(400, 440, 470), false}, {mib(8, 440, 470), true, mib(8, 440, 38)}, {mib(8, 440, 38), false}}},
      {"clients that come and go free a few megabytes",
       {{mib(20, 24, 54), false}, {mib(12, 24, 54), false}, {mib(20, 24, 54), false}, {mib(10, 24, 54), false}}},
      {"a heap still half in use",
       {{mib(300, 360, 390), false}, {mib(200, 360, 390), false}, {mib(181, 360, 390), false}}},
      {"the heap grows again after memory went back, and falls again",
       {{mib(400, 440, 470), false},
        {mib(8, 440, 470), true, mib(8, 440, 38)},
        {mib(300, 440, 330), false},
        {mib(10, 440, 330), true, mib(10, 440, 40)},
        {mib(10, 440, 40), false}}},
      {"other threads freed more while memory went back",
       {{mib(400, 440, 470), false},
        {mib(9, 440, 470), true, mib(3, 440, 70)},
        {mib(3, 440, 70), true, mib(3, 440, 36)},
        {mib(3, 440, 36), false}}},
      {"what lies apart from the heap grew, and a give-back freed little",
       {{mib(30, 40, 70), false},
        {mib(30, 40, 110), true, mib(30, 40, 105)},
        {mib(30, 40, 105), false},
        {mib(32, 40, 107), false}}},
      {"a give-back freed little for holes between blocks still in use, which then went",
       {{mib(125, 125, 166), false},
        {mib(18, 59, 100), true, mib(15, 58, 85)},
        {mib(12, 58, 85), false},
        {mib(2, 58, 85), true, mib(2, 58, 47)},
        {mib(2, 58, 47), false}}},
      {"the crowd's last objects go after memory went back for the crowd",
       {{mib(3, 10, 45), false},
        {mib(150, 160, 195), false},
        {mib(20, 70, 115), true, mib(6, 68, 47)},
        {mib(6, 68, 47), false},
        {mib(1, 68, 47), true, mib(1, 68, 37)},
        {mib(1, 68, 37), false}}},
      {"the crowd's last objects go after the give-back that followed the crowd's freed what it may",
       {{mib(3, 10, 45), false},
        {mib(430, 440, 475), false},
        {mib(30, 440, 475), true, mib(5, 440, 70)},
        {mib(4, 440, 70), true, mib(3, 440, 59)},
        {mib(3, 440, 59), true, mib(3, 440, 47)},
        {mib(3, 440, 47), false}}},
      {"clients that come and go after a crowd's give-back give back once more at most",
       {{mib(3, 10, 45), false},
        {mib(150, 160, 195), false},
        {mib(20, 70, 115), true, mib(6, 68, 41)},
        {mib(16, 68, 51), false},
        {mib(6, 68, 51), true, mib(6, 68, 41)},
        {mib(16, 68, 51), false},
        {mib(6, 68, 51), false},
        {mib(16, 68, 51), false},
        {mib(6, 68, 51), false}}},
  };
  for (const Case& c : cases) {
    HeapFall fall;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      EXPECT_EQ(fall.fell(step.now), step.fell) << c.what << ", reading " << i;
      if (step.fell) fall.wentBack(step.now, step.after);
    }
  }
}

// Memory goes back a block a slice when the slices have no time to spare:
// never the whole heap in one, and it counts once, when all went back.
TEST(FreeMemoryGiveBack, GoesBackInSlicesAndCountsOnceWhenAllWentBack) {
  const std::uint64_t before = FreeMemoryGiveBacks();
  FreeMemoryGiveBack giveBack(mib(1, 3, 40));
  int slices = 1;
  for (; !giveBack.slice(std::chrono::nanoseconds(0)); ++slices)
    ASSERT_EQ(FreeMemoryGiveBacks(), before) << "counted before all went back, slice " << slices;
  EXPECT_GT(slices, 2);
  EXPECT_EQ(FreeMemoryGiveBacks(), before + 1);
  EXPECT_TRUE(giveBack.slice(std::chrono::nanoseconds(0)));
  EXPECT_EQ(FreeMemoryGiveBacks(), before + 1) << "counted again once done";
}

// The holes a give-back holds while it runs are in use to the allocator
// but held for nobody: a server judging its charges by the heap would
// otherwise refuse them for as long as it gives memory back.
TEST(FreeMemoryGiveBack, WhatItHoldsMeanwhileIsLeftOutOfTheHeapsReadings) {
  const std::optional<std::size_t> start = HeapBytesInUse();
  if (!start) GTEST_SKIP() << "this allocator's heap cannot be read";
  FreeMemoryGiveBack giveBack(mib(1, 9, 40));
  std::size_t most = *start;
  while (!giveBack.slice(std::chrono::nanoseconds(0))) most = std::max(most, HeapBytesInUse().value_or(0));
  // The test's own few allocations, not the megabytes taken.
  EXPECT_LT(most - *start, kMiB) << "the heap read " << (most - *start) << " bytes more while memory went back";
}

}  // namespace
}  // namespace ks::win
