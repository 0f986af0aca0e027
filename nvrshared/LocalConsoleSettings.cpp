/*
 * Turns FILETIME stamps into local date and time text in the user's chosen field order. The free
 * functions at the end go through instance(), whose first call runs load() to turn the registry
 * text into a code from 1 to 6. Both public formatters then share format(), which takes the field
 * order from that code alone.
 */
#include "nvrshared/LocalConsoleSettings.h"

#include <cstdio>

#include "kscore/base/KsMutex.h"
#include "nvrshared/RegKey.h"
#include "platform/time/FileTime.h"

namespace ks {

const LocalConsoleSettings& LocalConsoleSettings::instance() {
  static LocalConsoleSettings* settings = nullptr;
  return *lazyStatic(settings, [] { return new LocalConsoleSettings(load()); });
}

LocalConsoleSettings LocalConsoleSettings::load() {
  std::unique_ptr<RegKey> key = openRegKey("HKEY_CURRENT_USER", "Software\\Vantorel\\ZUR\\LocalConsole");
  // A missing value or a key that did not open reads as empty text, which matches no name and
  // gives the default.
  return LocalConsoleSettings(formatCode(key->getString("DateFormat")));
}

int LocalConsoleSettings::formatCode(std::string_view text) {
  // The order is tied to the cases in format(): index 0, "mdy", gives code 2 and index 4, "dmy_r",
  // gives 6.
  static constexpr std::string_view kNames[] = {"mdy", "dmy", "ymd_r", "mdy_r", "dmy_r"};
  for (int i = 0; i < 5; ++i)
    if (text == kNames[i]) return i + 2;
  return kDefaultFormat;
}

std::string LocalConsoleSettings::formatDateTime(std::uint64_t fileTime) const { return format(fileTime, false); }

std::string LocalConsoleSettings::formatDateTimeMs(std::uint64_t fileTime) const { return format(fileTime, true); }

std::string LocalConsoleSettings::format(std::uint64_t fileTime, bool withMs) const {
  win::SYSTEMTIME utc;
  win::SYSTEMTIME t;
  // A time the calendar cannot hold is shown as its start.
  if (!win::FileTimeToSystemTime(fileTime, &utc) || !win::SystemTimeToTzSpecificLocalTime(utc, &t))
    t = win::SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0};
  char time[32];
  if (withMs)
    std::snprintf(time, sizeof time, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  else
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
  char date[32];
  switch (dateFormat_) {
    case 2:
    case 5: std::snprintf(date, sizeof date, "%02u/%02u/%u", t.wMonth, t.wDay, t.wYear); break;
    case 3:
    case 6: std::snprintf(date, sizeof date, "%02u/%02u/%u", t.wDay, t.wMonth, t.wYear); break;
    default: std::snprintf(date, sizeof date, "%u-%02u-%02u", t.wYear, t.wMonth, t.wDay); break;
  }
  // Codes 4 to 6 are 1 to 3 with the time first: 5 gives "14:05:09 03/09/2024" where 2 gives
  // "03/09/2024 14:05:09".
  const bool timeFirst = dateFormat_ >= 4 && dateFormat_ <= 6;
  return timeFirst ? std::string(time) + " " + date : std::string(date) + " " + time;
}

std::string formatLocalDateTime(std::uint64_t fileTime) {
  return LocalConsoleSettings::instance().formatDateTime(fileTime);
}

std::string formatLocalDateTimeMs(std::uint64_t fileTime) {
  return LocalConsoleSettings::instance().formatDateTimeMs(fileTime);
}

}  // namespace ks
