// Scalar time: calendar fields in local time to the UTC FILETIME count and
// back, with the offset of the date itself (summer time included), and the
// refusal of fields and counts that name no instant. TZ is pinned per test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "Dastrel/control/ScalarTime.h"
#include "testsupport/PinnedZone.h"

namespace ks {
namespace {

using test::PinnedZone;

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kUnixEpoch = 116444736000000000;

std::int64_t unixSeconds(std::int64_t s) { return kUnixEpoch + s * kTicksPerSecond; }

struct FieldsCase {
  const char* zone;
  int y, mo, d, h, mi, s;
  std::optional<std::int64_t> count;
  const char* text;  // FormatScalarTime of the count
};

TEST(ScalarTime, ConvertsLocalFieldsWithTheOffsetOfTheirDate) {
  const FieldsCase cases[] = {
      {"UTC", 1601, 1, 1, 0, 0, 0, 0, "1601-01-01 0:0:0"},
      {"UTC", 1970, 1, 1, 0, 0, 1, unixSeconds(1), "1970-01-01 0:0:1"},
      {"UTC", 2016, 9, 10, 4, 5, 3, unixSeconds(1473480303), "2016-09-10 4:5:3"},
      // Summer and winter in one zone: +02:00 in July, +01:00 in January.
      {"Europe/Berlin", 2016, 7, 1, 12, 0, 0, unixSeconds(1467367200), "2016-07-01 12:0:0"},
      {"Europe/Berlin", 2016, 1, 1, 12, 0, 0, unixSeconds(1451646000), "2016-01-01 12:0:0"},
      {"America/New_York", 2021, 3, 14, 12, 30, 59, unixSeconds(1615739459), "2021-03-14 12:30:59"},
      {"UTC", 2024, 2, 29, 23, 59, 59, unixSeconds(1709251199), "2024-02-29 23:59:59"},
  };
  for (const FieldsCase& c : cases) {
    PinnedZone zone(c.zone);
    const auto count = scalarTimeFromLocalFields(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(count, c.count) << c.zone << " " << c.y << "-" << c.mo << "-" << c.d;
    ASSERT_TRUE(count);
    EXPECT_EQ(formatScalarTime(static_cast<double>(*count)), std::string(c.text)) << c.zone;
  }
}

TEST(ScalarTime, RefusesFieldsThatNameNoInstant) {
  PinnedZone zone("UTC");
  const int bad[][6] = {
      {2023, 2, 29, 0, 0, 0},    // no leap year
      {2016, 4, 31, 0, 0, 0},    // April has 30 days
      {2016, 13, 1, 0, 0, 0},    {2016, 0, 1, 0, 0, 0},  {2016, 1, 0, 0, 0, 0},
      {2016, 1, 1, 24, 0, 0},    {2016, 1, 1, 0, 60, 0}, {2016, 1, 1, 0, 0, 60},
      {1600, 12, 31, 23, 59, 59},  // before the FILETIME range
      {30828, 1, 1, 0, 0, 0},      // after it
      {67137, 1, 1, 0, 0, 0},      // 1601 in its low 16 bits: no wrapping
      {-1, 1, 1, 0, 0, 0},       {2016, -1, 1, 0, 0, 0},
  };
  for (const auto& f : bad)
    EXPECT_FALSE(scalarTimeFromLocalFields(f[0], f[1], f[2], f[3], f[4], f[5]))
        << f[0] << "-" << f[1] << "-" << f[2] << " " << f[3] << ":" << f[4] << ":" << f[5];
  // East of UTC the first minutes of 1601 fall before it.
  PinnedZone east("Asia/Taipei");
  EXPECT_FALSE(scalarTimeFromLocalFields(1601, 1, 1, 0, 0, 0));
}

TEST(ScalarTime, FormatsTruncatedCountsAndRefusesThoseWithoutADate) {
  PinnedZone zone("UTC");
  const double t = static_cast<double>(unixSeconds(1473480303));
  // The last count a double holds within that second (its step is 16 there).
  EXPECT_EQ(formatScalarTime(t + 9999984), std::string("2016-09-10 4:5:3"));
  EXPECT_EQ(formatScalarTime(0.9), std::string("1601-01-01 0:0:0"));
  EXPECT_EQ(formatScalarTime(-0.9), std::string("1601-01-01 0:0:0"));
  // Before 1970 a fraction of a second stays in the second it began in.
  EXPECT_EQ(formatScalarTime(5000000), std::string("1601-01-01 0:0:0"));
  EXPECT_EQ(formatScalarTime(static_cast<double>(kUnixEpoch - 5000000)), std::string("1969-12-31 23:59:59"));
  EXPECT_EQ(formatScalarTime(static_cast<double>(kUnixEpoch - 10000000)), std::string("1969-12-31 23:59:59"));
  for (double bad : {-1.0, -1e18, 1e19, 9.3e18, std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(formatScalarTime(bad)) << bad;
  // West of UTC the count 0 is still 1600 in local time.
  PinnedZone west("America/New_York");
  EXPECT_FALSE(formatScalarTime(0));
}

TEST(ScalarTime, CountsTruncateTowardZero) {
  EXPECT_EQ(scalarTimeCount(1.5), 1);
  EXPECT_EQ(scalarTimeCount(1.9), 1);
  EXPECT_EQ(scalarTimeCount(-1.9), -1);
  EXPECT_FALSE(scalarTimeCount(std::nan("")));
  EXPECT_FALSE(scalarTimeCount(9.3e18));
}

}  // namespace
}  // namespace ks
