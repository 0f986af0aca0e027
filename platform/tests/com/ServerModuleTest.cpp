// A local server's idle shutdown: WM_QUIT reaches the main thread only once
// the idle time has passed since the count last fell to zero, and not while
// an object lives.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/com/ServerModule.h"

namespace ks::com {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the calling thread's loop until WM_QUIT; how long that took. A
// guard ends the loop after 5 s, so a monitor that never posts fails fast.
std::chrono::milliseconds runUntilQuit() {
  const auto start = Clock::now();
  win::Event done(true, false);
  const win::DWORD self = win::GetCurrentThreadId();
  win::HTHREAD guard;
  win::StartThread(
      [&] {
        if (done.wait(5000) == win::WAIT_TIMEOUT) win::PostThreadMessage(self, win::WM_QUIT, 0, 0);
      },
      &guard);
  win::MSG msg;
  while (win::GetMessage(&msg, 0, 0, 0)) win::DispatchMessage(&msg);
  done.set();
  win::WaitForSingleObject(guard, win::INFINITE);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(ServerModule, QuitsAfterTheIdleTimeAndANewObjectStartsTheWaitAgain) {
  ServerModule module;
  module.setIdleTimeoutMs(300);
  ASSERT_TRUE(module.startMonitor());
  module.moduleLock().lock();
  const auto fell = Clock::now();
  module.moduleLock().unlock();
  // An object made and gone inside the idle time starts the wait again.
  win::HTHREAD helper;
  win::StartThread(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        module.moduleLock().lock();
        module.moduleLock().unlock();
      },
      &helper);
  EXPECT_LT(runUntilQuit().count(), 4000);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - fell);
  EXPECT_GE(waited.count(), 450) << "the wait restarted at the second fall to zero";
  EXPECT_EQ(module.lockCount(), 0);
  win::WaitForSingleObject(helper, win::INFINITE);
}

// Started by hand, or its activating client gave up: no object ever comes.
TEST(ServerModule, AServerNoClientReachesQuitsAfterTheIdleTimeOnceItsLoopRuns) {
  ServerModule module;
  module.setIdleTimeoutMs(300);
  ASSERT_TRUE(module.startMonitor());
  // A start-up longer than the idle time: the wait begins with the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto waited = runUntilQuit();
  EXPECT_LT(waited.count(), 4000) << "never ended";
  EXPECT_GE(waited.count(), 250) << "ended before its loop had served for the idle time";
}

TEST(ServerModule, WithoutDelayTheLastReleaseQuitsAtOnce) {
  ServerModule module;
  module.setDelayShutdown(false);
  module.moduleLock().lock();
  module.moduleLock().unlock();
  EXPECT_LT(runUntilQuit().count(), 1000);
}

}  // namespace
}  // namespace ks::com
