#include "nvrshared/ProgramConsole.h"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/AlikeLines.h"
#include "testsupport/ScopedUmask.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The program log of a test: its file in a folder of the test's own, its
// console captured.
class ProgramConsole : public testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStderr();
    capturing_ = true;
    ASSERT_TRUE(setUpProgramLog(false, logFile, nullptr));
  }
  void TearDown() override { close(); }

  // Ends the log, as a program's end does; what the console showed.
  std::string close() {
    if (!capturing_) return {};
    capturing_ = false;
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAppender("Console");
    root.removeAppender("LogFile");
    // The test program's own appender writes there too, in its own layout;
    // the console's lines are "TIME LEVEL message".
    return testing::internal::GetCapturedStderr();
  }

  test::TempDir tmp{"program-console"};
  const std::string logFile = tmp.dir().string() + "/full.log";
  const log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.ConsoleTest");

 private:
  bool capturing_ = false;
};

// A warning repeated a hundred times in a burst (a full audio queue, a
// damaged picture each frame) shows a few times on the console and some
// more in the log file, each with how many were left out; a different
// warning still gets through, and so do lines below the console's level.
TEST_F(ProgramConsole, ALikeWarningsBurstIsThinnedOnTheConsoleAndLessSoInTheFile) {
  for (int i = 0; i < 100; ++i) LOG4CPLUS_WARN(logger, "dropping audio: " << 600 + i);
  // The count goes with the burst's last line once its second is over, or
  // with the next line alike that passes, in a later second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  LOG4CPLUS_WARN(logger, "dropping audio: " << 700);
  LOG4CPLUS_WARN(logger, "the decoder refused a picture");
  LOG4CPLUS_INFO(logger, "an info line");
  const std::string console = close();
  const std::size_t shown = occurrences(console, "WARN  dropping audio: ");
  EXPECT_GE(shown, 1u) << console;
  EXPECT_LE(shown, 11u) << console;
  EXPECT_GE(occurrences(console, "similar lines left out)"), 1u) << console;
  EXPECT_EQ(occurrences(console, "WARN  the decoder refused a picture"), 1u) << console;
  EXPECT_EQ(occurrences(console, "INFO  an info line"), 0u) << console;
  std::ifstream file(logFile);
  const std::string full((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t kept = occurrences(full, "dropping audio: ");
  EXPECT_GE(kept, shown) << full;
  EXPECT_LE(kept, 41u) << full;
  EXPECT_GE(occurrences(full, "similar lines left out)"), 1u) << full;
  EXPECT_EQ(occurrences(full, "the decoder refused a picture"), 1u);
  EXPECT_EQ(occurrences(full, "an info line"), 1u);
}

// A burst that simply ends, no line following it, still has its count
// written, within about a second and with no line of the program's:
// every line of it is then in the file or counted there.
TEST_F(ProgramConsole, TheCountOfABurstThatEndsIsWrittenWithoutAFurtherLine) {
  for (int i = 0; i < 100; ++i) LOG4CPLUS_WARN(logger, "a burst that ends: " << 600 + i);
  // Lines kept and lines counted, as the file has them.
  const auto accounted = [this] {
    std::ifstream file(logFile);
    const std::string full((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return test::alikeLines(full, "a burst that ends: ").total();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (accounted() < 100 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(accounted(), 100u);
}

// The log holds the recorder's address, the user's name and every event:
// the file is made for the user alone, and a link planted at its name stops
// the program with the reason rather than being written through.
TEST(ProgramLogFile, IsTheUsersAloneAndNeverALink) {
  test::TempDir tmp("program-console");
  const test::ScopedUmask umask;
  tmp.put("victim", "another user's file");
  ASSERT_EQ(::symlink(tmp.path("victim").c_str(), tmp.path("planted.log").c_str()), 0);
  std::string error;
  EXPECT_FALSE(setUpProgramLog(false, tmp.path("planted.log"), &error));
  EXPECT_NE(error.find("it is a link"), std::string::npos) << error;
  ASSERT_TRUE(setUpProgramLog(false, tmp.path("own.log"), &error)) << error;
  LOG4CPLUS_INFO(log4cplus::Logger::getInstance("Kestrin.ConsoleTest"), "user u logged in");
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  for (const char* name : {"Console", "Console", "LogFile"}) root.removeAppender(name);
  EXPECT_EQ(tmp.get("victim"), "another user's file");
  struct stat st {};
  ASSERT_EQ(::lstat(tmp.path("own.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(tmp.get("own.log").find("user u logged in"), std::string::npos);
}

// Lines of the program's own said from several threads at once (the
// supervisor's snapshot line while an event says the recorder is out of
// reach) each stay one line, pieces in order.
TEST(ConsoleLine, LinesSaidFromSeveralThreadsAtOnceStayWhole) {
  static constexpr int kThreads = 4;
  static constexpr int kLines = 500;
  std::ostringstream out;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&out, t] {
      for (int i = 0; i < kLines; ++i) ConsoleLine(out) << "thread " << t << ": line " << i << " (of " << kLines << ")";
    });
  for (std::thread& thread : threads) thread.join();
  std::istringstream in(out.str());
  int count = 0;
  std::vector<int> next(kThreads, 0);
  for (std::string line; std::getline(in, line); ++count) {
    int t = -1, i = -1, of = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d: line %d (of %d)", &t, &i, &of), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << line;
    EXPECT_EQ(line, "thread " + std::to_string(t) + ": line " + std::to_string(i) + " (of 500)");
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace ks
