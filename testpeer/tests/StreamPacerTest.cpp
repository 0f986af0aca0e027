#include <gtest/gtest.h>

#include "testpeer/recorder/StreamPacer.h"
#include "testpeer/tests/RecorderTestSupport.h"

namespace ks::peer {
namespace {

using namespace std::chrono_literals;
using Clock = StreamPacer::Clock;

// One wake-up per arming: an instant that has passed fires at once, a new
// instant replaces the one armed before, and a disarmed pacer stays quiet.
TEST(StreamPacer, WakesOncePerArmingAtTheLatestInstantGiven) {
  ptest::ClientApartment apartment;
  int fired = 0;
  StreamPacer pacer([&] { ++fired; });

  pacer.armAt(Clock::now() - 1s);
  ASSERT_TRUE(ptest::pumpUntil([&] { return fired == 1; }));

  pacer.armAt(Clock::now() + 1h);
  pacer.armAt(Clock::now() + 5ms);
  ASSERT_TRUE(ptest::pumpUntil([&] { return fired == 2; }));
  ptest::pumpFor(50);
  EXPECT_EQ(fired, 2) << "a wake-up that was replaced never comes";

  pacer.armAt(Clock::now() + 20ms);
  pacer.disarm();
  ptest::pumpFor(100);
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace ks::peer
