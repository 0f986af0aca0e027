// FILETIME and SYSTEMTIME: 100-ns ticks since 1601-01-01 UTC and broken-down
// calendar time. Any thread.
#pragma once

#include <cstdint>

namespace ks::win {

// Ticks between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr std::uint64_t kTicksPerMs = 10000;

struct SYSTEMTIME {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;      // 1..12
  std::uint16_t wDayOfWeek = 0;  // 0 = Sunday
  std::uint16_t wDay = 0;
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

std::uint64_t currentFileTime();

// Proleptic Gregorian calendar from 1601; false when the time is out of
// range or, from fields, when they name no day (February 30th).
bool FileTimeToSystemTime(std::uint64_t fileTime, SYSTEMTIME* out);
bool SystemTimeToFileTime(const SYSTEMTIME& st, std::uint64_t* out);
// UTC to the process's local time zone and back, each with the offset that
// holds on that date (summer time included); false when out of range.
bool SystemTimeToTzSpecificLocalTime(const SYSTEMTIME& utc, SYSTEMTIME* local);
bool TzSpecificLocalTimeToSystemTime(const SYSTEMTIME& local, SYSTEMTIME* utc);

}  // namespace ks::win
