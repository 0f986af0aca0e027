// Helpers for the tests of control flow, timers and apartment monitors: the
// Echo messages a test logged, message pumping on the test's apartment for a
// while or until something happened, and a temporary registry.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kscore/execution/Apartment.h"
#include "testsupport/LogCapture.h"

namespace ks::ftest {

using Strings = std::vector<std::string>;

// The Message of every Echo logged since the capture began, in order.
inline Strings echoes(const test::LogCapture& logs) {
  static const std::string kMarker = "<Echo Message='";
  Strings out;
  for (const test::CapturedEvent& e : logs.events()) {
    const std::string::size_type at = e.message.find(kMarker);
    if (e.level != log4cplus::INFO_LOG_LEVEL || at == std::string::npos) continue;
    const std::string::size_type begin = at + kMarker.size();
    out.push_back(e.message.substr(begin, e.message.find('\'', begin) - begin));
  }
  return out;
}

inline int countOf(const Strings& list, const std::string& item) {
  return static_cast<int>(std::count(list.begin(), list.end(), item));
}

// Runs the calling apartment's messages until `done` holds or `ms` pass;
// returns whether `done` held.
inline bool pumpUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    currentApartment().messageLoop().pumpMessages();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

// A queued call made of a function.
class FnCall final : public ApartmentCall {
 public:
  explicit FnCall(std::function<void()> fn) : fn_(std::move(fn)) {}
  void execute(Apartment&, CallQueue&) override { fn_(); }

 private:
  std::function<void()> fn_;
};

// Points the registry at a folder of its own for one test.
class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qcfloader_flow_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    if (const char* old = std::getenv("ZUR_REGISTRY_DIR")) old_ = old;
    ::setenv("ZUR_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty())
      ::unsetenv("ZUR_REGISTRY_DIR");
    else
      ::setenv("ZUR_REGISTRY_DIR", old_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string old_;
};

}  // namespace ks::ftest
