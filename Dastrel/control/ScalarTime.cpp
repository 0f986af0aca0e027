/*
 * Converts between local calendar fields, 100-ns UTC counts and display text, going through
 * SYSTEMTIME in both directions and returning nothing as soon as one step fails.
 */
#include "Dastrel/control/ScalarTime.h"

#include <cmath>
#include <cstdio>

#include "platform/time/FileTime.h"

namespace ks {
namespace {

constexpr std::int32_t kFirstYear = 1601;

// Guards the narrowing casts below: a year of 67560 would otherwise wrap to 67560 - 65536 = 2024
// and pass as valid.
bool fits16(std::int32_t v) { return v >= 0 && v <= 0xFFFF; }

}  // namespace

std::optional<std::int64_t> scalarTimeFromLocalFields(std::int32_t year, std::int32_t month, std::int32_t day,
                                                      std::int32_t hour, std::int32_t minute, std::int32_t second) {
  // A value that does not fit its field is no date, whatever its low bits say.
  for (std::int32_t v : {year, month, day, hour, minute, second})
    if (!fits16(v)) return std::nullopt;
  win::SYSTEMTIME local;
  local.wYear = static_cast<std::uint16_t>(year);
  local.wMonth = static_cast<std::uint16_t>(month);
  local.wDay = static_cast<std::uint16_t>(day);
  local.wHour = static_cast<std::uint16_t>(hour);
  local.wMinute = static_cast<std::uint16_t>(minute);
  local.wSecond = static_cast<std::uint16_t>(second);
  win::SYSTEMTIME utc;
  std::uint64_t count = 0;
  if (!win::TzSpecificLocalTimeToSystemTime(local, &utc) || !win::SystemTimeToFileTime(utc, &count))
    return std::nullopt;
  return static_cast<std::int64_t>(count);
}

std::optional<std::int64_t> scalarTimeCount(double value) {
  const double whole = std::trunc(value);
  // 2^63 is the first double past the range; NaN fails both tests.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::optional<std::string> formatScalarTime(double value) {
  const std::optional<std::int64_t> count = scalarTimeCount(value);
  win::SYSTEMTIME utc, local;
  // The sign is tested before the cast, which would turn -1 into a huge unsigned count. The year
  // test catches counts near 0 in zones behind UTC, where local time is still 31 December 1600.
  if (!count || *count < 0 || !win::FileTimeToSystemTime(static_cast<std::uint64_t>(*count), &utc) ||
      !win::SystemTimeToTzSpecificLocalTime(utc, &local) || local.wYear < kFirstYear)
    return std::nullopt;
  // Six 16-bit fields of at most five digits, five separators and the terminator need 36 bytes at
  // most.
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %u:%u:%u", local.wYear, local.wMonth, local.wDay, local.wHour,
                local.wMinute, local.wSecond);
  return std::string(text);
}

}  // namespace ks
