// Thinned appenders share one sweeping thread, and a script or a program
// lets them go on whatever thread held their last reference: an appender
// that goes while the sweeper writes its late lines waits for it, and no
// count of any appender is lost.
#include "kscore/base/ThinnedAppender.h"

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/AlikeLines.h"

namespace ks {
namespace {

using Event = log4cplus::spi::InternalLoggingEvent;

// The lines an appender wrote, kept past its end for the test to read.
struct Written {
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Keeps its lines; slow on any thread but the one that made it (the
// sweeper's), so that appenders go while their late lines are written.
class KeepingAppender : public log4cplus::Appender {
 public:
  explicit KeepingAppender(std::shared_ptr<Written> written) : written_(std::move(written)) {}
  ~KeepingAppender() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const Event& event) override {
    if (std::this_thread::get_id() != maker_) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    std::lock_guard<std::mutex> lock(written_->mutex);
    written_->lines.push_back(event.getMessage());
  }

 private:
  std::shared_ptr<Written> written_;
  const std::thread::id maker_ = std::this_thread::get_id();
};

std::string textOf(Written& written) {
  std::lock_guard<std::mutex> lock(written.mutex);
  std::string text;
  for (const std::string& line : written.lines) text += line + "\n";
  return text;
}

TEST(ThinnedAppender, AppendersGoingOnManyThreadsWhileTheSweeperWritesLoseNoCount) {
  constexpr int kThreads = 8;
  constexpr int kAppendersEach = 8;
  constexpr int kLines = 60;
  std::vector<std::shared_ptr<Written>> written;
  for (int i = 0; i < kThreads * kAppendersEach; ++i) written.push_back(std::make_shared<Written>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<log4cplus::SharedAppenderPtr> mine;
      for (int a = 0; a < kAppendersEach; ++a) {
        mine.emplace_back(new ThinnedAppender<KeepingAppender>(5, written[t * kAppendersEach + a]));
        for (int i = 0; i < kLines; ++i)
          mine.back()->doAppend(Event("Kestrin.Test", log4cplus::WARN_LOG_LEVEL,
                                      "frame " + std::to_string(i) + " dropped", nullptr, 0));
      }
      // Each thread lets its appenders go at its own moment: some before the
      // burst's second is over, others while the sweeper writes their lines.
      std::this_thread::sleep_for(std::chrono::milliseconds(250 * t));
      for (auto& appender : mine) appender = nullptr;
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < written.size(); ++i) {
    const test::AlikeLines frames = test::alikeLines(textOf(*written[i]), " dropped");
    EXPECT_EQ(frames.total(), static_cast<std::uint64_t>(kLines)) << "appender " << i;
    EXPECT_LT(frames.kept, static_cast<std::uint64_t>(kLines)) << "appender " << i;
  }
}

}  // namespace
}  // namespace ks
