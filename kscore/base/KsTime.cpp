#include "kscore/base/KsTime.h"

#include "kscore/KsCoreProtocols.gen.h"
#include "platform/time/FileTime.h"

namespace ks {
namespace {

void copyFields(const win::SYSTEMTIME& st, SystemTimeRec& r) {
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

std::uint64_t currentFileTime() { return win::currentFileTime(); }

void fileTimeToSystemTimeRec(std::uint64_t fileTime, SystemTimeRec& record) {
  win::SYSTEMTIME st;
  if (win::FileTimeToSystemTime(fileTime, &st)) copyFields(st, record);
}

void systemTimeRecToLocal(SystemTimeRec& record) {
  // The fields are the 16-bit members of the system's calendar time.
  win::SYSTEMTIME utc;
  utc.wYear = static_cast<std::uint16_t>(record.Year);
  utc.wMonth = static_cast<std::uint16_t>(record.Month);
  utc.wDayOfWeek = static_cast<std::uint16_t>(record.DayOfWeek);
  utc.wDay = static_cast<std::uint16_t>(record.Day);
  utc.wHour = static_cast<std::uint16_t>(record.Hour);
  utc.wMinute = static_cast<std::uint16_t>(record.Minute);
  utc.wSecond = static_cast<std::uint16_t>(record.Second);
  utc.wMilliseconds = static_cast<std::uint16_t>(record.Millisecond);
  win::SYSTEMTIME local;
  if (win::SystemTimeToTzSpecificLocalTime(utc, &local)) copyFields(local, record);
}

std::uint64_t UniqueTimestampGenerator::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t now = clock_();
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
  const std::int64_t u = static_cast<std::int64_t>(span.usec) * factor;
  TimeSpan r;
  r.usec = static_cast<std::int32_t>(u % 1000000);
  r.sec = static_cast<std::int32_t>(static_cast<std::int64_t>(span.sec) * factor + u / 1000000);
  return r;
}

}  // namespace ks
