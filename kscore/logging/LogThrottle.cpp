/*
 * Counts lines per source in one-second windows under one mutex: admit finds the window of the
 * calling thread's source, starts it afresh once its second is over, then either counts the line
 * as left out or passes it with the count still owed.
 */
#include "kscore/logging/LogThrottle.h"

#include "platform/base/LogSource.h"

namespace ks {
namespace {

constexpr std::chrono::seconds kWindow{1};

}  // namespace

bool LogThrottle::admit(std::string* note) { return admit(note, std::chrono::steady_clock::now()); }

bool LogThrottle::admit(std::string* note, std::chrono::steady_clock::time_point now) {
  const std::string source = win::currentLogSource();
  std::lock_guard<std::mutex> lock(mutex_);
  Window& window = windowOf(source, now);
  if (now - window.start >= kWindow) {
    // leftOut stays as it is: at 5 lines a second, 8 quick lines leave out 3, and the first line
    // after that second carries the 3.
    window.start = now;
    window.passed = 0;
  }
  if (window.passed >= perSecond_) {
    ++window.leftOut;
    return false;
  }
  ++window.passed;
  *note = LogThrottle::note(window.leftOut);
  window.leftOut = 0;
  return true;
}

LogThrottle::Window& LogThrottle::windowOf(const std::string& source, std::chrono::steady_clock::time_point now) {
  if (const auto it = sources_.find(source); it != sources_.end()) return it->second;
  if (sources_.size() >= kSourcesFollowed)
    // A window that owes a count keeps it for its source's next line.
    std::erase_if(sources_, [&](const auto& s) { return s.second.leftOut == 0 && now - s.second.start >= kWindow; });
  if (sources_.size() >= kSourcesFollowed) return others_;
  return sources_[source];
}

std::string LogThrottle::note(std::uint64_t leftOut) {
  if (leftOut == 0) return {};
  return " (" + std::to_string(leftOut) + " similar lines left out)";
}

}  // namespace ks
