// Keeps a line that a peer can make the program repeat (an unknown
// attribute, an event) from flooding a log or a console: at most so many
// lines per second pass, and the next line that passes tells how many were
// left out. One per place that logs; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace ks {

class LogThrottle {
 public:
  explicit LogThrottle(std::uint32_t linesPerSecond) : perSecond_(linesPerSecond) {}

  // Whether the line may be written now. When it may, `note` is empty or
  // " (N similar lines left out)" to be added to it.
  bool admit(std::string* note);
  bool admit(std::string* note, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  const std::uint32_t perSecond_;
  std::chrono::steady_clock::time_point windowStart_{};
  std::uint32_t inWindow_ = 0;
  std::uint64_t leftOut_ = 0;
};

}  // namespace ks
