/*
 * Checks RecordDates against fixed UTC instants: local wall-clock times across both daylight
 * saving changes, stepping back whole calendar days, local day and ISO text, and seconds counted
 * from 2001-01-01 UTC.
 */
#include "records/RecordDates.h"

#include "RecordsFixture.h"

#include <gtest/gtest.h>

TEST(RecordDatesTest, LocalClockTimesAroundDaylightSavingChanges)
{
    // 29 March 2026: 02:00 CET jumps to 03:00 CEST; 25 October: 03:00 CEST falls back to 02:00 CET.
    EXPECT_EQ(RecordDates::localDateTime(QDate(2026, 3, 29), QTime(2, 30)), utc(2026, 3, 29, 1));
    // With the line above: the skipped 02:30 lands on the jump itself, 01:00 UTC, while 03:30 is
    // already summer time.
    EXPECT_EQ(RecordDates::localDateTime(QDate(2026, 3, 29), QTime(3, 30)), utc(2026, 3, 29, 1, 30));
    // The repeated 02:30 resolves to its first, summer-time occurrence.
    EXPECT_EQ(RecordDates::localDateTime(QDate(2026, 10, 25), QTime(2, 30)), utc(2026, 10, 25, 0, 30));
    EXPECT_EQ(RecordDates::localDateTime(QDate(2026, 10, 25), QTime(3, 30)), utc(2026, 10, 25, 2, 30));

    // Seven days back from 02:30 CEST keeps the wall clock, 29 March 02:30, which falls in the gap
    // and so gives 01:00 UTC.
    EXPECT_EQ(RecordDates::calendarDaysBefore(utc(2026, 4, 5, 0, 30), 7), utc(2026, 3, 29, 1));
    EXPECT_EQ(RecordDates::calendarDaysBefore(utc(2026, 11, 1, 12), 14), utc(2026, 10, 18, 11));
}

TEST(RecordDatesTest, TextForms)
{
    EXPECT_EQ(RecordDates::dayText(utc(2026, 3, 1, 23, 30)), "2026-03-02");
    // 23:30 UTC is already the next local day, so the text carries that day and +01:00.
    EXPECT_EQ(RecordDates::isoText(utc(2026, 3, 1, 23, 30, 0, 5)), "2026-03-02T00:30:00.005+01:00");
    EXPECT_EQ(RecordDates::isoText(utc(2026, 10, 25, 0, 30)), "2026-10-25T02:30:00.000+02:00");
    // The same local 02:30 as above, told apart only by its offset.
    EXPECT_EQ(RecordDates::isoText(utc(2026, 10, 25, 1, 30)), "2026-10-25T02:30:00.000+01:00");
}

TEST(RecordDatesTest, ReferenceSeconds)
{
    EXPECT_EQ(RecordDates::toReferenceSeconds(utc(2001, 1, 1, 0)), 0.0);
    EXPECT_EQ(RecordDates::toReferenceSeconds(utc(2000, 12, 31, 23, 59, 59, 750)), -0.25);
    EXPECT_EQ(RecordDates::fromReferenceSeconds(794137200.123), utc(2026, 3, 2, 9, 40, 0, 123));
    // 1e300 seconds is out of range and yields a false result.
    EXPECT_FALSE(RecordDates::fromReferenceSeconds(1e300));
}
