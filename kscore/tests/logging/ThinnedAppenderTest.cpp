// Thinned appenders share one sweeping thread, and a script or a program
// lets them go on whatever thread held their last reference: an appender
// that goes while the sweeper writes its late lines waits for it, and no
// count of any appender is lost. A flood of many kinds of line from one
// client leaves another client's lines in the file, and a flood of long
// lines grows it by no more than its bytes a second.
#include "kscore/logging/ThinnedAppender.h"

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kscore/logging/PrintablePatternLayout.h"
#include "testsupport/AlikeLines.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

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
        mine.emplace_back(
            new ThinnedAppender<KeepingAppender>(LineBudget{5, 50, 1 << 20}, written[t * kAppendersEach + a]));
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

// A file thinned as a script's file log is, each line its level and message.
log4cplus::SharedAppenderPtr thinnedFile(const std::string& path) {
  log4cplus::SharedAppenderPtr file(
      new ThinnedAppender<log4cplus::FileAppender>(kFileLines, path, std::ios_base::trunc, true));
  file->setLayout(std::make_unique<PrintablePatternLayout>("%p %m%n"));
  return file;
}

// One client's refused calls on 300 controls and its controls opened each on
// a host of its own, as fast as the log takes them, and another client's
// three lines meanwhile: those three reach the file, the flood is held to
// the appender's total a second, the lines written late within it, and
// every line is written or counted.
TEST(ThinnedAppender, AnotherClientsLinesReachTheFileThroughAFloodOfManyKinds) {
  const test::TempDir dir;
  log4cplus::SharedAppenderPtr file = thinnedFile(dir.path("thinned.log"));
  const auto log = [&](const std::string& message) {
    file->doAppend(Event("Kestrin.Test", log4cplus::WARN_LOG_LEVEL, message, nullptr, 0));
  };
  const std::vector<std::string> others = {
      "C: cannot reach the recorder at 127.0.0.2:2: connection refused; the connection keeps trying",
      "Tavrel of client 4243 (tavrel-cli) events: the page or its sinks fell behind",
      "com: dropped the client 4243 (tavrel-cli): it sent a frame past its bound",
  };
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> flooded{0};
  std::thread flood([&] {
    for (std::uint64_t i = 0; !stop; ++i, ++flooded)
      log(i % 2 ? test::lettersFor(i % 300) +
                      ": the control's connection is not logged in; the device command was not sent"
                : "OpenControl(): RemoteHost " + test::lettersFor(i) + " is not an IPv4 address");
  });
  // Past the total: the flood has the log's second to itself.
  ASSERT_TRUE(test::eventually([&] { return flooded > 10 * kFileLinesPerSecond; }));
  for (const std::string& other : others) log(other);
  const bool arrived = test::eventually([&] {
    const std::string text = dir.get("thinned.log");
    return std::all_of(others.begin(), others.end(),
                       [&](const std::string& other) { return text.find(other) != std::string::npos; });
  });
  stop = true;
  flood.join();
  file = nullptr;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const std::string text = dir.get("thinned.log");
  EXPECT_TRUE(arrived) << text.substr(0, 4000);
  EXPECT_EQ(test::linesAccounted(text), flooded + others.size());
  EXPECT_LE(static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')),
            (kFileLinesPerSecond + 1) * static_cast<std::uint64_t>(seconds.count() + 2));
}

// A page's texts of 4096 characters of four bytes each, each new, as fast as
// the log takes them: the file grows by the appender's bytes a second, not
// by its lines a second of 16 KiB each, and every line is written or
// counted.
TEST(ThinnedAppender, AFloodOfLongNewLinesGrowsTheFileByNoMoreThanItsBytesASecond) {
  const test::TempDir dir;
  log4cplus::SharedAppenderPtr file = thinnedFile(dir.path("long.log"));
  std::string text;
  for (int i = 0; i < 4096; ++i) text += "\xf0\x9d\x95\x99";
  constexpr std::uint64_t kLines = 10 * kFileLinesPerSecond;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < kLines; ++i)
    file->doAppend(Event("Kestrin.Test", log4cplus::WARN_LOG_LEVEL,
                         "OpenControl(): RemoteHost " + test::lettersFor(i) + text + " is not an IPv4 address",
                         nullptr, 0));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  file = nullptr;
  const std::string written = dir.get("long.log");
  std::printf("%llu lines of %zu bytes in %lld s wrote %zu bytes\n", static_cast<unsigned long long>(kLines),
              text.size(), static_cast<long long>(seconds), written.size());
  EXPECT_EQ(test::linesAccounted(written), kLines);
  // The line that spends a second's last bytes may go past them, and the
  // lines written as the appender closes, within a second's budget, after.
  EXPECT_LE(written.size(), kFileBytesPerSecond * static_cast<std::uint64_t>(seconds + 2) + 2 * (text.size() + 200));
}

}  // namespace
}  // namespace ks
