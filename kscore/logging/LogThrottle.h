// Keeps a line that a peer can make the program repeat (an unknown
// attribute, an event) from flooding a log or a console: at most so many
// lines per second pass, and the next line that passes tells how many were
// left out. A writer that must not wait for a next line (a burst may simply
// end) takes the count of a burst whose second is over and says it itself.
// One per place that logs; any thread.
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

  // The count of lines left out in a second that is over by `now`, taken:
  // no line that passes will tell it, the caller does. 0 when there is
  // none, or when its second goes on (a line may still pass and tell it).
  std::uint64_t takeEnded(std::chrono::steady_clock::time_point now);
  // The count of lines left out so far, taken whether their second is over
  // or not: for a caller that stops following these lines.
  std::uint64_t takeLeftOut();

  // What a line that tells of `leftOut` lines left out adds to itself:
  // " (N similar lines left out)", or nothing for none.
  static std::string note(std::uint64_t leftOut);

 private:
  std::mutex mutex_;
  const std::uint32_t perSecond_;
  std::chrono::steady_clock::time_point windowStart_{};
  std::uint32_t inWindow_ = 0;
  std::uint64_t leftOut_ = 0;
};

}  // namespace ks
