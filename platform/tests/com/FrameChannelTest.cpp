// The socket of a remoting connection seen from its owner, which the test
// plays by hand: a wake asked from another thread while the owner handles
// the last one is never lost, however the two meet.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/com/remoting/FrameChannel.h"
#include "platform/tests/TestWaits.h"

namespace ks::com::remoting {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RemotingFrameChannel, AWakeAskedWhileTheOwnerHandlesTheLastOneIsNeverLost) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
  FrameChannel channel(fds[0], FrameChannel::Limits{4096, 4096, 30000, 30000});
  int error = 0;
  ASSERT_TRUE(channel.start([](std::uint32_t) {}, [](bool) {}, &error)) << error;

  // Each round the other thread wakes the owner and keeps asking until the
  // owner has handled a wake, so asks fall into every moment of the owner's
  // handling. A lost wake leaves the next round unanswered.
  constexpr int kRounds = 20000;
  std::atomic<int> handled{0};
  std::atomic<bool> done{false};
  int lostAtRound = -1;
  std::thread waker([&] {
    for (int round = 0; round < kRounds && lostAtRound < 0; ++round) {
      const int before = handled;
      const auto end = Clock::now() + std::chrono::milliseconds(test::kLongWait);
      while (handled == before && Clock::now() < end) channel.wake();
      if (handled == before) lostAtRound = round;
    }
    done = true;
  });
  while (!done) {
    if (!channel.pollOwn(10).woken) continue;
    channel.serviceTimer(false);
    ++handled;
  }
  waker.join();
  EXPECT_EQ(lostAtRound, -1) << "a wake was lost and the owner was never woken again";
  channel.close();
  ::close(fds[1]);
}

}  // namespace
}  // namespace ks::com::remoting
