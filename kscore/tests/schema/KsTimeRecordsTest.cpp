/*
 * Checks the conversion of file times, counted in 100 ns ticks from 1 January 1601 UTC, into
 * SystemTime records, and of those records into local time. One record is reused throughout, so
 * the refused time and the local conversions act on the values the step before left in it.
 */
#include <gtest/gtest.h>

#include <string>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/schema/KsTimeRecords.h"
#include "kscore/tests/records/RecordTestSupport.h"
#include "platform/time/FileTime.h"
#include "testsupport/PinnedZone.h"

namespace ks {
namespace {

using test::composeStream;

TEST(FileTime, FillsSystemTimeRecordsAndConvertsThemToLocalTime) {
  auto rec = newSystemTimeRec();
  fileTimeToSystemTimeRec(0, *rec);
  EXPECT_EQ(composeStream(*rec), "<SystemTime Year='1601' Month='1' DayOfWeek='1' Day='1'/>");
  fileTimeToSystemTimeRec(133000000000000000ull + 1234 * win::kTicksPerMs, *rec);
  const std::string utc =
      "<SystemTime Year='2022' Month='6' DayOfWeek='6' Day='18' Hour='4' Minute='26' Second='41' Millisecond='234'/>";
  EXPECT_EQ(composeStream(*rec), utc);
  fileTimeToSystemTimeRec(0x8000000000000000ull, *rec);
  EXPECT_EQ(composeStream(*rec), utc) << "a time the calendar cannot hold changes nothing";

  test::PinnedZone east("XYZ-2");  // two hours east of UTC, no summer time
  systemTimeRecToLocal(*rec);
  EXPECT_EQ(composeStream(*rec),
            "<SystemTime Year='2022' Month='6' DayOfWeek='6' Day='18' Hour='6' Minute='26' Second='41' "
            "Millisecond='234'/>");
  // 23:26 plus two hours is 01:26 the next day, so Saturday the 18th (6) must roll over to Sunday
  // the 19th (0).
  rec->Hour = 23;
  systemTimeRecToLocal(*rec);
  EXPECT_EQ(rec->Day, 19) << "across midnight";
  EXPECT_EQ(rec->Hour, 1);
  EXPECT_EQ(rec->DayOfWeek, 0);
}

}  // namespace
}  // namespace ks
