/*
 * Clamps a listener's pause and thins out its failure lines, counting the failures kept quiet so
 * that the next line can report them.
 */
#include "platform/base/AcceptBackoff.h"

#include <algorithm>
#include <chrono>

namespace ks::win {

std::int64_t AcceptBackoff::pauseFor(std::int64_t settingMs) { return std::clamp<std::int64_t>(settingMs, 10, 3600000); }

std::optional<std::string> AcceptBackoff::failed(std::int64_t pauseMs) {
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
  // With a pause of 1000, failures 400 and 900 ms after a line are only counted; one at 1000 ms is
  // logged and reports 2.
  if (logged_ && nowMs - lastLogMs_ < pauseMs) {
    ++unlogged_;
    return std::nullopt;
  }
  std::string said = "; accepting pauses for " + std::to_string(pauseMs) +
                     " ms (AcceptBackoffMs), failures not logged since the last line: " + std::to_string(unlogged_);
  logged_ = true;
  lastLogMs_ = nowMs;
  unlogged_ = 0;
  return said;
}

}  // namespace ks::win
