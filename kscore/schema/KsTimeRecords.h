// The calendar fields of a file time in a SystemTime record, and their
// conversion to local time. Any thread; the record is the caller's.
#pragma once

#include <cstdint>

namespace ks {

class SystemTimeRec;

// The calendar fields of a file time, in UTC. A time the calendar cannot hold
// leaves the record as it was.
void fileTimeToSystemTimeRec(std::uint64_t fileTime, SystemTimeRec& record);
// Converts the record's fields, read as a UTC calendar time, to the local
// time of the current time zone, in place; the same for what cannot convert.
void systemTimeRecToLocal(SystemTimeRec& record);

}  // namespace ks
