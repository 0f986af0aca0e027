/*
 * Moves calendar times between the system's structure and a SystemTimeRec. Both conversions work
 * on a local structure and copy it into the record only on success, so a failure never leaves a
 * half-written record.
 */
#include "kscore/schema/KsTimeRecords.h"

#include "kscore/KsCoreProtocols.gen.h"
#include "platform/time/FileTime.h"

namespace ks {
namespace {

void copySystemTimeFields(const win::SYSTEMTIME& st, SystemTimeRec& r) {
  r.Year = st.wYear;
  r.Month = st.wMonth;
  r.DayOfWeek = st.wDayOfWeek;
  r.Day = st.wDay;
  r.Hour = st.wHour;
  r.Minute = st.wMinute;
  r.Second = st.wSecond;
  r.Millisecond = st.wMilliseconds;
}

}  // namespace

void fileTimeToSystemTimeRec(std::uint64_t fileTime, SystemTimeRec& record) {
  win::SYSTEMTIME st;
  if (win::FileTimeToSystemTime(fileTime, &st)) copySystemTimeFields(st, record);
}

void systemTimeRecToLocal(SystemTimeRec& record) {
  // The fields are the 16-bit members of the system's calendar time.
  win::SYSTEMTIME utc;
  // The casts keep the low 16 bits, so a field of 65537 would become 1.
  utc.wYear = static_cast<std::uint16_t>(record.Year);
  utc.wMonth = static_cast<std::uint16_t>(record.Month);
  utc.wDayOfWeek = static_cast<std::uint16_t>(record.DayOfWeek);
  utc.wDay = static_cast<std::uint16_t>(record.Day);
  utc.wHour = static_cast<std::uint16_t>(record.Hour);
  utc.wMinute = static_cast<std::uint16_t>(record.Minute);
  utc.wSecond = static_cast<std::uint16_t>(record.Second);
  utc.wMilliseconds = static_cast<std::uint16_t>(record.Millisecond);
  win::SYSTEMTIME local;
  // All eight fields are copied back, since the shift to local time can change the day, month or
  // year too.
  if (win::SystemTimeToTzSpecificLocalTime(utc, &local)) copySystemTimeFields(local, record);
}

}  // namespace ks
