// Scalar time: an instant as the UTC FILETIME count (100-ns units since
// 1601-01-01) carried in a double, as the page passes it to QueryEvent and
// receives it in event times. Conversions from and to the page's calendar
// fields and text, which are local time with the offset of that date
// (summer time included). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ks {

// The count of local calendar fields; nothing when they form no valid date
// of the FILETIME range (each field as a 16-bit calendar field, no
// wrapping) or the instant falls before 1601 in UTC.
std::optional<std::int64_t> scalarTimeFromLocalFields(std::int32_t year, std::int32_t month, std::int32_t day,
                                                      std::int32_t hour, std::int32_t minute, std::int32_t second);

// "YYYY-MM-DD h:m:s" in local time of the count `value` truncated toward
// zero (the year, month and day with leading zeros, the time without);
// nothing for a count that is not a number, negative or beyond the
// calendar's range.
std::optional<std::string> formatScalarTime(double value);

// A double as a count of 100-ns units, truncated toward zero; nothing when
// it is not a number or does not fit 64 bits.
std::optional<std::int64_t> scalarTimeCount(double value);

}  // namespace ks
