/*
 * Wraps the platform clock, derives distinct stamps from it even when readings repeat, and scales
 * spans by whole factors.
 */
#include "kscore/base/KsTime.h"

#include "platform/time/FileTime.h"

namespace ks {

std::uint64_t currentFileTime() { return win::currentFileTime(); }

std::uint64_t UniqueTimestampGenerator::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t now = clock_();
  // With reading and stamp both 100, further readings of 100, 100 and 101 give 101, 102 and 103; a
  // reading of 104 is then used as it is.
  if (now < lastReading_ || now > lastStamp_) {
    lastReading_ = now;
    lastStamp_ = now;
  } else {
    ++lastStamp_;
  }
  return static_cast<std::uint64_t>(lastStamp_);
}

std::uint64_t nextUniqueTimestamp() {
  static UniqueTimestampGenerator* generator = new UniqueTimestampGenerator(
      [] { return static_cast<std::int64_t>(currentFileTime()); });
  return generator->next();
}

TimeSpan TimeSpan::multiply(std::int16_t factor, const TimeSpan& span) {
  // {1, 600000} times 3 gives u = 1800000, hence 4 s and 800000 us.
  const std::int64_t u = static_cast<std::int64_t>(span.usec) * factor;
  TimeSpan r;
  r.usec = static_cast<std::int32_t>(u % 1000000);
  r.sec = static_cast<std::int32_t>(static_cast<std::int64_t>(span.sec) * factor + u / 1000000);
  return r;
}

}  // namespace ks
