/*
 * Converts between 100-ns tick counts, calendar fields and the process's local time. Both
 * directions go through a signed day number relative to 1970, shifted by 134774 days to count from
 * 1601, with the time of day handled separately. The local conversions validate their input
 * through SystemTimeToFileTime, then leave the zone rules to the C library. Failure is reported by
 * returning false, and callers should use the output only after true.
 */
#include "platform/time/FileTime.h"

#include <cerrno>
#include <ctime>

namespace ks::win {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to y-m-d (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096 becomes
  // 146096 - 100 + 4 - 1 = 145999, which gives year 399 rather than 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February of the next calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool isLeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::uint64_t currentFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * kTicksPerSecond +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100 + kUnixEpochAsFileTime;
}

bool FileTimeToSystemTime(std::uint64_t fileTime, SYSTEMTIME* out) {
  // Keeps the signed cast below from going negative, so the divisions and remainders round down.
  if (fileTime > 0x7FFFFFFFFFFFFFFFull) return false;
  const std::int64_t ticks = static_cast<std::int64_t>(fileTime);
  const std::int64_t totalSec = ticks / kTicksPerSecond;
  const std::int64_t days = totalSec / kSecondsPerDay;
  const std::int64_t secOfDay = totalSec % kSecondsPerDay;
  // 1601-01-01 is 134774 days before 1970-01-01.
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days - 134774, &y, &m, &d);
  // The largest tick count accepted above falls in 30828, so this check still matters. It comes
  // before the first write, leaving *out untouched on failure.
  if (y > 30827) return false;
  out->wYear = static_cast<std::uint16_t>(y);
  out->wMonth = static_cast<std::uint16_t>(m);
  out->wDay = static_cast<std::uint16_t>(d);
  out->wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  out->wHour = static_cast<std::uint16_t>(secOfDay / 3600);
  out->wMinute = static_cast<std::uint16_t>(secOfDay / 60 % 60);
  out->wSecond = static_cast<std::uint16_t>(secOfDay % 60);
  // Ticks below a millisecond are dropped, so a round trip can return a slightly smaller value.
  out->wMilliseconds = static_cast<std::uint16_t>(ticks % kTicksPerSecond / 10000);
  return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, std::uint64_t* out) {
  // The month is checked before daysInMonth uses it as an index. wDayOfWeek is ignored.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > daysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  const std::int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay) + 134774;
  const std::int64_t sec = days * kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  *out = static_cast<std::uint64_t>(sec * kTicksPerSecond + st.wMilliseconds * 10000ll);
  return true;
}

bool SystemTimeToTzSpecificLocalTime(const SYSTEMTIME& utc, SYSTEMTIME* local) {
  std::uint64_t ft;
  if (!SystemTimeToFileTime(utc, &ft)) return false;
  const std::int64_t sinceEpoch = static_cast<std::int64_t>(ft) - static_cast<std::int64_t>(kUnixEpochAsFileTime);
  // Floored: before 1970 a fraction of a second still belongs to the second
  // that began before it, not to the one after.
  std::int64_t unixSec = sinceEpoch / kTicksPerSecond;
  // Half a second before 1970 is -5000000 ticks: division gives 0, the remainder is negative, and
  // the second becomes -1.
  if (sinceEpoch % kTicksPerSecond < 0) --unixSec;
  time_t t = static_cast<time_t>(unixSec);
  tm lt{};
  if (!localtime_r(&t, &lt)) return false;
  local->wYear = static_cast<std::uint16_t>(lt.tm_year + 1900);
  local->wMonth = static_cast<std::uint16_t>(lt.tm_mon + 1);
  local->wDay = static_cast<std::uint16_t>(lt.tm_mday);
  local->wDayOfWeek = static_cast<std::uint16_t>(lt.tm_wday);
  local->wHour = static_cast<std::uint16_t>(lt.tm_hour);
  local->wMinute = static_cast<std::uint16_t>(lt.tm_min);
  local->wSecond = static_cast<std::uint16_t>(lt.tm_sec);
  local->wMilliseconds = utc.wMilliseconds;
  return true;
}

bool TzSpecificLocalTimeToSystemTime(const SYSTEMTIME& local, SYSTEMTIME* utc) {
  std::uint64_t check;
  // Rejects fields such as February 30th, which mktime would otherwise normalise into March. The
  // tick value itself is not used.
  if (!SystemTimeToFileTime(local, &check)) return false;
  tm lt{};
  lt.tm_year = local.wYear - 1900;
  lt.tm_mon = local.wMonth - 1;
  lt.tm_mday = local.wDay;
  lt.tm_hour = local.wHour;
  lt.tm_min = local.wMinute;
  lt.tm_sec = local.wSecond;
  // Let the zone's rules for that date say whether summer time holds.
  lt.tm_isdst = -1;
  errno = 0;
  const time_t t = mktime(&lt);
  // -1 is also one second before 1970 in a zone at UTC.
  if (t == static_cast<time_t>(-1) && errno != 0) return false;
  const std::int64_t ticks = static_cast<std::int64_t>(t) * kTicksPerSecond +
                             static_cast<std::int64_t>(kUnixEpochAsFileTime) + local.wMilliseconds * 10000ll;
  // Early on 1601-01-01 in a zone ahead of UTC, the UTC instant lies before tick 0.
  if (ticks < 0) return false;
  return FileTimeToSystemTime(static_cast<std::uint64_t>(ticks), utc);
}

}  // namespace ks::win
