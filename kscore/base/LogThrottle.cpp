/*
 * Counts admitted lines in windows, each opened by the first call a second or more after the last
 * one opened; the refused count carries across windows until an admitted line reports it.
 */
#include "kscore/base/LogThrottle.h"

namespace ks {

bool LogThrottle::admit(std::string* note) { return admit(note, std::chrono::steady_clock::now()); }

bool LogThrottle::admit(std::string* note, std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= perSecond_) {
    ++leftOut_;
    return false;
  }
  ++inWindow_;
  note->clear();
  if (leftOut_ != 0) {
    *note = " (" + std::to_string(leftOut_) + " similar lines left out)";
    leftOut_ = 0;
  }
  return true;
}

}  // namespace ks
