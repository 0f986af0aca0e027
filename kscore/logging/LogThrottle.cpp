#include "kscore/logging/LogThrottle.h"

namespace ks {
namespace {

constexpr std::chrono::seconds kWindow{1};

}  // namespace

bool LogThrottle::admit(std::string* note) { return admit(note, std::chrono::steady_clock::now()); }

bool LogThrottle::admit(std::string* note, std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (now - windowStart_ >= kWindow) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= perSecond_) {
    ++leftOut_;
    return false;
  }
  ++inWindow_;
  *note = LogThrottle::note(leftOut_);
  leftOut_ = 0;
  return true;
}

std::uint64_t LogThrottle::takeEnded(std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (now - windowStart_ < kWindow) return 0;
  const std::uint64_t count = leftOut_;
  leftOut_ = 0;
  return count;
}

std::uint64_t LogThrottle::takeLeftOut() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t count = leftOut_;
  leftOut_ = 0;
  return count;
}

std::string LogThrottle::note(std::uint64_t leftOut) {
  if (leftOut == 0) return {};
  return " (" + std::to_string(leftOut) + " similar lines left out)";
}

}  // namespace ks
