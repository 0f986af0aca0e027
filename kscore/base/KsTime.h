// Current time as a file time, unique time stamps and seconds-and-microseconds
// spans. Any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace ks {

// 100-ns ticks since 1601-01-01 UTC.
std::uint64_t currentFileTime();

// Stamps strictly increasing while the clock is not set back; a clock set
// back before the last reading is followed again.
std::uint64_t nextUniqueTimestamp();

// The generator behind nextUniqueTimestamp. The clock is read under the
// lock, so a reading taken by one caller cannot overtake another's stamp.
class UniqueTimestampGenerator {
 public:
  using Clock = std::int64_t (*)();
  explicit UniqueTimestampGenerator(Clock clock) : clock_(clock) {}
  std::uint64_t next();

 private:
  Clock clock_;
  std::mutex mutex_;
  std::int64_t lastReading_ = 0;
  std::int64_t lastStamp_ = 0;
};

struct TimeSpan {
  std::int32_t sec = 0;
  std::int32_t usec = 0;

  constexpr TimeSpan() = default;
  constexpr TimeSpan(std::int32_t s, std::int32_t u) : sec(s), usec(u) {}
  bool operator==(const TimeSpan&) const = default;

  // span × factor with truncating division; the intermediate is 64-bit so
  // factors above 2147 do not overflow the microseconds.
  static TimeSpan multiply(std::int16_t factor, const TimeSpan& span);
};

constexpr TimeSpan kOneSecond{1, 0};
constexpr TimeSpan kLargestTimeSpan{2147483647, 999999};

}  // namespace ks
