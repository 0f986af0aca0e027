// Helpers for the apartment and call-queue tests: calls that record what ran
// and count their live instances, apartments on threads of their own, and a
// way to run a test body on a fresh thread so that no message is left behind
// in the test runner's queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <log4cplus/loglevel.h>

#include "kscore/base/AssertionException.h"
#include "kscore/base/ExecutionModel.h"
#include "kscore/execution/Apartment.h"
#include "kscore/execution/CallQueue.h"
#include "platform/msg/Msg.h"
#include "testsupport/Raised.h"

namespace ks::test {

using Strings = std::vector<std::string>;

// The log levels the tests look for.
constexpr int INFO = log4cplus::INFO_LOG_LEVEL;
constexpr int ERROR = log4cplus::ERROR_LOG_LEVEL;

// What ran, in order; any thread may add.
class RunLog {
 public:
  void add(std::string item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
  }
  Strings items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  Strings items_;
};

// Records its tag when it runs, then runs its action. Every instance is
// counted while it lives, so a test sees that each handed-over call was
// deleted (ASan sees a second deletion).
class TestCall final : public ApartmentCall {
 public:
  using Action = std::function<void(Apartment&, CallQueue&)>;
  TestCall(RunLog& log, std::string tag, Action action) : log_(log), tag_(std::move(tag)), action_(std::move(action)) {
    ++live;
  }
  ~TestCall() override { --live; }
  void execute(Apartment& ap, CallQueue& queue) override {
    log_.add(tag_);
    if (action_) action_(ap, queue);
  }
  static inline std::atomic<int> live{0};

 private:
  RunLog& log_;
  std::string tag_;
  Action action_;
};

inline std::unique_ptr<ApartmentCall> makeCall(RunLog& log, std::string tag, TestCall::Action action = {}) {
  return std::make_unique<TestCall>(log, std::move(tag), std::move(action));
}


std::unique_ptr<Apartment> newApartment(const std::string& name);

// Runs `body` on a new thread and returns after that thread has ended.
void onNewThread(const std::function<void()>& body);

// An apartment created on a thread of its own, which runs `body` (by default
// the loop) and then destroys the apartment. The destructor ends a running
// loop and waits for the thread.
class ApartmentThread {
 public:
  using Body = std::function<void(Apartment&)>;
  explicit ApartmentThread(const std::string& name, Body body = [](Apartment& ap) { ap.run(); });
  ~ApartmentThread();
  ApartmentThread(const ApartmentThread&) = delete;
  ApartmentThread& operator=(const ApartmentThread&) = delete;

  // Valid until the thread destroys the apartment.
  Apartment& apartment() { return *apartment_; }
  // A proxy on the root queue, bound to the calling thread.
  std::unique_ptr<ApartmentProxy> proxy() { return apartment_->createProxy(apartment_->rootCallQueue()); }
  win::DWORD threadId() const { return threadId_; }
  bool ended() const { return win::WaitForSingleObject(handle_, 0) == win::WAIT_OBJECT_0; }
  void join() const { win::WaitForSingleObject(handle_, win::INFINITE); }

 private:
  Apartment* apartment_ = nullptr;
  // A member rather than a local: the thread may still be inside set() when
  // the constructor's wait returns.
  win::Event ready_{true, false};
  win::HTHREAD handle_;
  win::DWORD threadId_ = 0;
};

}  // namespace ks::test
