// The user's order of date and time fields for time stamps drawn on
// pictures, read once per process from HKEY_CURRENT_USER
// "Software\Vantorel\ZUR\LocalConsole" value "DateFormat". The instance is
// built once under the static-initialisation lock and then only read, from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ks {

class LocalConsoleSettings {
 public:
  // 1 "YYYY-MM-DD hh:mm:ss", 2 "mdy", 3 "dmy", 4 "ymd_r", 5 "mdy_r", 6 "dmy_r".
  static constexpr int kDefaultFormat = 1;

  static const LocalConsoleSettings& instance();
  // What instance() does once: reads the registry now.
  static LocalConsoleSettings load();
  // The code of a registry text: exact and case-sensitive, anything else 1.
  static int formatCode(std::string_view text);

  explicit LocalConsoleSettings(int dateFormat = kDefaultFormat) : dateFormat_(dateFormat) {}
  int dateFormat() const { return dateFormat_; }

  // A FILETIME (100-ns ticks since 1601 UTC) in local time.
  std::string formatDateTime(std::uint64_t fileTime) const;
  // The same with ".mmm" after the seconds.
  std::string formatDateTimeMs(std::uint64_t fileTime) const;

 private:
  std::string format(std::uint64_t fileTime, bool withMs) const;
  int dateFormat_;
};

std::string formatLocalDateTime(std::uint64_t fileTime);
std::string formatLocalDateTimeMs(std::uint64_t fileTime);

}  // namespace ks
