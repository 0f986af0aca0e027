/*
 * Checks what happens when an assertion fails: the raising macro offers it to a stack of exception
 * scopes, newest first, and an AssertionException is thrown even when a scope says it handled it.
 * The stack is shared by the threads of the process, so a test must take off what it pushes;
 * ScopeGuard does that, or the test does it by hand. RecordingScope writes down which scopes were
 * asked and in what order. Further tests cover the text forms, the log-then-raise macro and scopes
 * that come and go while other threads raise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kscore/base/AssertionException.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

// The list is the test's and must outlive the scope, so tests declare it before the ScopeGuard,
// which is then destroyed first.
class RecordingScope : public ExceptionScope {
 public:
  RecordingScope(std::vector<std::string>* calls, std::string name, bool handled)
      : calls_(calls), name_(std::move(name)), handled_(handled) {}
  // True keeps the older scopes from being asked; it does not stop the throw.
  bool onAssertion(const XtagInfo& info) override {
    calls_->push_back(name_ + ":" + info.text);
    return handled_;
  }

 private:
  std::vector<std::string>* calls_;
  std::string name_;
  bool handled_;
};

struct ScopeGuard {
  int pushed = 0;
  void push(std::unique_ptr<ExceptionScope> s) {
    pushExceptionScope(std::move(s));
    ++pushed;
  }
  // Pops by number from the top of the stack, not by identity: a scope pushed past the guard and
  // left above its own would be popped in place of one of them.
  ~ScopeGuard() {
    while (pushed-- > 0) popExceptionScope();
  }
};

TEST(Assertion, NewestScopeIsAskedFirstAndCanStopOlderOnes) {
  for (bool newerHandles : {true, false}) {
    std::vector<std::string> calls;
    ScopeGuard g;
    g.push(std::make_unique<RecordingScope>(&calls, "A", false));
    g.push(std::make_unique<RecordingScope>(&calls, "B", newerHandles));
    EXPECT_THROW(KS_FAIL("0"), AssertionException);
    // B is the newer scope: when it handles the assertion A is never asked, otherwise both are, B
    // first.
    std::vector<std::string> want = newerHandles ? std::vector<std::string>{"B:0"}
                                                 : std::vector<std::string>{"B:0", "A:0"};
    EXPECT_EQ(calls, want);
  }
}

TEST(Assertion, AScopeCanBeRemovedFromUnderNewerOnes) {
  std::vector<std::string> calls;
  auto a = std::make_unique<RecordingScope>(&calls, "A", false);
  // Taken before the move empties `a`. The pointer then only names the scope to remove, so the
  // second removal may pass it again and gets null.
  const ExceptionScope* older = a.get();
  pushExceptionScope(std::move(a));
  ScopeGuard g;
  g.push(std::make_unique<RecordingScope>(&calls, "B", false));
  EXPECT_NE(removeExceptionScope(older), nullptr);
  EXPECT_EQ(removeExceptionScope(older), nullptr);
  EXPECT_THROW(KS_FAIL("0"), AssertionException);
  EXPECT_EQ(calls, std::vector<std::string>{"B:0"});
}

TEST(Assertion, RethrowIsNotOfferedAgain) {
  std::vector<std::string> calls;
  ScopeGuard g;
  g.push(std::make_unique<RecordingScope>(&calls, "A", false));
  try {
    try {
      KS_FAIL("x");
    } catch (AssertionException& e) {
      // Throws a copy, unlike a bare `throw;`. The scope must still have been asked once, so the
      // offer belongs to raising and not to constructing the exception.
      throw e;
    }
  } catch (const AssertionException&) {
  }
  EXPECT_EQ(calls.size(), 1u);
}

TEST(Assertion, FileIOIsAnAssertionButNotAStdException) {
  bool caught = false;
  try {
    // The std::exception handler stands first, so it would win if the thrown type derived from it.
    KS_FAIL_IO("f");
  } catch (const std::exception&) {
    FAIL() << "std::exception must not catch it";
  } catch (const AssertionException& e) {
    caught = true;
    EXPECT_STREQ(e.what(), "FileIOException");
  }
  EXPECT_TRUE(caught);
  // Popping an empty stack gives null; this also fails if an earlier test left a scope behind.
  EXPECT_EQ(popExceptionScope(), nullptr);
}

TEST(Assertion, TextFormsMatchTheLogFormat) {
  try {
    ::ks::raiseAssertion("omp->state == OV_IDLE", "KsCore", 42);
  } catch (const AssertionException& e) {
    EXPECT_EQ(assertionText(e), "AssertionException(omp->state == OV_IDLE,KsCore:42) ");
  }
  XtagInfo info("Property", "a.xml", 7);
  std::ostringstream a, b, c;
  info.writeXtagInfo(a);
  info.writeTagPosition(b);
  // With no file name the position is left out whole, although a line number is given.
  XtagInfo("T", "", 3).writeTagPosition(c);
  EXPECT_EQ(a.str(), "(Property,a.xml:7) ");
  EXPECT_EQ(b.str(), "<Property>(a.xml:7)");
  EXPECT_EQ(c.str(), "<T>");
}

TEST(Assertion, LogThenRaiseWritesDetailOnlyToTheLog) {
  test::LogCapture logs;
  try {
    KS_FAIL_LOG(coreLogger(), R"(ap && "No apartment attached")", "here");
    FAIL();
  } catch (const AssertionException& e) {
    EXPECT_EQ(e.info().text, R"(ap && "No apartment attached")");
  }
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, R"(ap && "No apartment attached": here)"));
}

TEST(Assertion, LogThenRaiseStillThrowsWhenTheLoggerIsOff) {
  test::LogCapture logs;
  // The logger is shared by the process, so its level is put back for the tests that follow.
  auto level = coreLogger().getLogLevel();
  coreLogger().setLogLevel(log4cplus::OFF_LOG_LEVEL);
  EXPECT_THROW(KS_FAIL_LOG(coreLogger(), "x", "y"), AssertionException);
  coreLogger().setLogLevel(level);
  EXPECT_EQ(logs.count(log4cplus::ERROR_LOG_LEVEL, "x"), 0);
}

TEST(Assertion, ScopesPushedAndPoppedWhileOtherThreadsRaise) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> raisers;
  for (int i = 0; i < 4; ++i)
    raisers.emplace_back([&] {
      while (!stop) {
        try {
          KS_FAIL("0");
        } catch (const AssertionException&) {
        }
      }
    });
  struct CountingScope : ExceptionScope {
    std::atomic<int>* n;
    explicit CountingScope(std::atomic<int>* c) : n(c) {}
    // Runs on the raising threads, hence the atomic counter. The count is above zero once raised,
    // so the answer is true.
    bool onAssertion(const XtagInfo&) override { return ++*n > 0; }
  };
  std::atomic<int> seen{0};
  // Races pushing and popping against the raisers. A scope may be gone before any thread raises,
  // so nothing is expected of the count yet.
  for (int i = 0; i < 2000; ++i) {
    pushExceptionScope(std::make_unique<CountingScope>(&seen));
    popExceptionScope();
  }
  // A scope that stays is offered the other threads' assertions.
  pushExceptionScope(std::make_unique<CountingScope>(&seen));
  // The wait ends at the first assertion seen; the ten seconds only keep a failure from hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  popExceptionScope();
  // Read after the pop and compared again once the raisers have joined: a call still running in
  // the scope when the pop returned could raise the count and fail the test.
  const int atPop = seen.load();
  stop = true;
  for (auto& t : raisers) t.join();
  EXPECT_GT(atPop, 0);
  EXPECT_EQ(seen.load(), atPop) << "a popped scope is offered nothing more";
}

}  // namespace
}  // namespace ks
