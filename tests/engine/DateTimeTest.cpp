/*
 * Checks the conversion between tick counts and calendar fields, and the step from UTC to local
 * time. A tick is 100 ns and tick 0 is midnight on 1 January of year 1. Fixed instants anchor the
 * arithmetic, a walk over the whole calendar covers the days between them, and further cases cover
 * truncation, clamping and carrying. The zone tests set a time zone for a limited scope and
 * compare offsets on both sides of a daylight change.
 */
#include "common/ScopedTimeZone.h"
#include "engine/DateTime.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <limits>
#include <optional>
#include <string>

#include "engine/Time.h"

namespace tevo::engine {
namespace {

constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr int64_t kTicksPerHour = 3'600 * kTicksPerSecond;

using test::ScopedTimeZone;

// Compares field by field with EXPECT, so one wrong conversion reports each field that differs and
// not just the first.
void ExpectFields(const CalendarFields& actual, const CalendarFields& expected) {
  EXPECT_EQ(actual.year, expected.year);
  EXPECT_EQ(actual.month, expected.month);
  EXPECT_EQ(actual.day, expected.day);
  EXPECT_EQ(actual.hour, expected.hour);
  EXPECT_EQ(actual.minute, expected.minute);
  EXPECT_EQ(actual.second, expected.second);
  EXPECT_EQ(actual.millisecond, expected.millisecond);
  EXPECT_EQ(actual.dayOfWeek, expected.dayOfWeek);
}

// The ticks are days since the first day times the ticks of a day. For 29 February of year 4 that
// is 3 * 365 + 31 + 28 = 1154 days, and 1154 * 864'000'000'000 = 997'056'000'000'000. Weekdays
// count from Sunday as 0.
TEST(DateTime, KnownInstantsConvertBothWays) {
  struct Case {
    int64_t ticks;
    CalendarFields fields;
  };
  const Case cases[] = {
      {0, {1, 1, 1, 0, 0, 0, 0, 1}},                                      // the first day, a Monday
      {997'056'000'000'000, {4, 2, 29, 0, 0, 0, 0, 0}},                   // the first leap day
      {504'645'984'000'000'000, {1600, 2, 29, 0, 0, 0, 0, 2}},            // divisible by 400: leap
      {599'316'192'000'000'000, {1900, 2, 28, 0, 0, 0, 0, 3}},            // divisible by 100 only:
      {599'317'056'000'000'000, {1900, 3, 1, 0, 0, 0, 0, 4}},             // ... no Feb 29
      {kUnixEpochTicks, {1970, 1, 1, 0, 0, 0, 0, 4}},
      {630'873'792'000'000'000, {2000, 2, 29, 0, 0, 0, 0, 2}},
      {638'396'640'000'000'000, {2024, 1, 1, 0, 0, 0, 0, 1}},
      {638'448'068'967'890'000, {2024, 2, 29, 12, 34, 56, 789, 4}},
      {662'431'392'000'000'000, {2100, 3, 1, 0, 0, 0, 0, 1}},
      {3'155'378'975'999'990'000, {9999, 12, 31, 23, 59, 59, 999, 5}},  // the last millisecond
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    ExpectFields(TicksToCalendar(c.ticks), c.fields);
    const CalendarFields& f = c.fields;
    // The weekday is not passed back in, as it follows from the date.
    EXPECT_EQ(CalendarToTicks(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond), c.ticks);
  }
}

// Walks the calendar day by day with the leap rule spelled out, from the first day to the last,
// so that every era and century boundary is crossed in both directions.
TEST(DateTime, EveryDayFromYearOneToYear9999RoundTrips) {
  const int monthLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t dayIndex = 0;
  for (int year = 1; year <= 9999; ++year) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    for (int month = 1; month <= 12; ++month) {
      const int days = monthLength[month - 1] + (month == 2 && leap ? 1 : 0);
      for (int day = 1; day <= days; ++day, ++dayIndex) {
        const int64_t midnight = dayIndex * kTicksPerDay;
        // ASSERT ends the walk at the first bad day; a broken leap rule would otherwise report a
        // failure for millions of days.
        ASSERT_EQ(CalendarToTicks(year, month, day, 0, 0, 0), midnight) << year << "-" << month << "-" << day;
        // The last tick of the day still belongs to it.
        const CalendarFields fields = TicksToCalendar(midnight + kTicksPerDay - 1);
        ASSERT_TRUE(fields.year == year && fields.month == month && fields.day == day)
            << year << "-" << month << "-" << day << " read back as " << fields.year << "-" << fields.month
            << "-" << fields.day;
        // Day 0 is a Monday, which is 1, so the index is shifted by one: day 6 gives 7 % 7 = 0, a
        // Sunday.
        ASSERT_EQ(fields.dayOfWeek, (dayIndex + 1) % 7) << year << "-" << month << "-" << day;
      }
    }
  }
  // 9999 * 365 = 3'649'635 days plus 2499 - 99 + 24 = 2424 leap days. This guards the walk itself
  // against skipping or repeating days.
  EXPECT_EQ(dayIndex, 3'652'059);
}

TEST(DateTime, TimeOfDayTruncatesBelowAMillisecond) {
  ExpectFields(TicksToCalendar(kTicksPerMillisecond - 1), {1, 1, 1, 0, 0, 0, 0, 1});
  // One tick before 1970 must stay in 1969 with 999 ms; rounding to the nearest millisecond would
  // move it into the next year.
  ExpectFields(TicksToCalendar(kUnixEpochTicks - 1), {1969, 12, 31, 23, 59, 59, 999, 3});
}

TEST(DateTime, TicksBeforeYearOneClampToTheFirstInstant) {
  // The smallest int64_t is included because it has no positive counterpart: arithmetic that
  // negates it or subtracts from it would overflow.
  for (int64_t ticks : {int64_t{-1}, -kTicksPerDay, std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(ticks);
    ExpectFields(TicksToCalendar(ticks), {1, 1, 1, 0, 0, 0, 0, 1});
  }
}

// Both sides go through CalendarToTicks, so this checks that two spellings of a date agree, while
// the known instants above fix the absolute values. Month 0 is December of the year before, so
// month -12 of 2024 is December 2022 and month -13 is November 2022. Day 0 is the last day of the
// month before.
TEST(DateTime, FieldsOutOfRangeCarryIntoTheNextLargerField) {
  struct Case {
    const char* what;
    int given[7];
    int normal[7];
  };
  const Case cases[] = {
      {"month 13", {2023, 13, 5, 0, 0, 0, 0}, {2024, 1, 5, 0, 0, 0, 0}},
      {"month 0", {2024, 0, 5, 0, 0, 0, 0}, {2023, 12, 5, 0, 0, 0, 0}},
      {"month -13", {2024, -13, 5, 0, 0, 0, 0}, {2022, 11, 5, 0, 0, 0, 0}},
      {"Feb 29 of a common year", {2023, 2, 29, 0, 0, 0, 0}, {2023, 3, 1, 0, 0, 0, 0}},
      {"day 0", {2024, 3, 0, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0, 0}},
      {"day 366 of a leap year", {2024, 1, 366, 0, 0, 0, 0}, {2024, 12, 31, 0, 0, 0, 0}},
      {"hour 24", {2023, 12, 31, 24, 0, 0, 0}, {2024, 1, 1, 0, 0, 0, 0}},
      {"minute 60", {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 1, 0, 0, 0}},
      {"second -1", {2024, 1, 1, 0, 0, -1, 0}, {2023, 12, 31, 23, 59, 59, 0}},
      {"millisecond 1000", {2024, 1, 1, 0, 0, 0, 1000}, {2024, 1, 1, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int* g = c.given;
    const int* n = c.normal;
    EXPECT_EQ(CalendarToTicks(g[0], g[1], g[2], g[3], g[4], g[5], g[6]),
              CalendarToTicks(n[0], n[1], n[2], n[3], n[4], n[5], n[6]));
  }
}

TEST(DateTime, LocalOffsetFollowsTheZoneAndItsDaylightRules) {
  // A POSIX rule that needs no zone database: 5 hours behind UTC, with daylight time from the
  // second Sunday of March to the first Sunday of November. The changes fall at 02:00 local time
  // by default, which is 07:00 UTC in spring (at -5 h) and 06:00 UTC in autumn (at -4 h). The
  // cases below take the tick before each change and the change itself.
  const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
  const int64_t springForward = 638'456'508'000'000'000;  // 2024-03-10 07:00:00 UTC
  const int64_t fallBack = 638'662'104'000'000'000;       // 2024-11-03 06:00:00 UTC
  struct Case {
    const char* zone;
    int64_t utcTicks;
    int64_t offsetSeconds;
  };
  const Case cases[] = {
      {"UTC0", kUnixEpochTicks, 0},
      {"UTC-8", kUnixEpochTicks, 8 * 3600},  // POSIX signs are west-positive: this is UTC+8
      {"IST-5:30", kUnixEpochTicks, 5 * 3600 + 1800},
      {kNewYork, springForward - 1, -5 * 3600},
      {kNewYork, springForward, -4 * 3600},
      {kNewYork, fallBack - 1, -4 * 3600},
      {kNewYork, fallBack, -5 * 3600},
      // Far outside the usual range the zone still answers, without failing.
      {"UTC-8", 0, 8 * 3600},
      {"UTC-8", std::numeric_limits<int64_t>::min(), 8 * 3600},
      {"UTC-8", std::numeric_limits<int64_t>::max(), 8 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.utcTicks));
    // Declared inside the loop so that each zone lasts for its own case.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(LocalOffsetSeconds(c.utcTicks), c.offsetSeconds);
  }
}

// In the repeated hour of a fall-back, two instants show the same local time; the offset tells
// them apart and gives each instant back.
TEST(DateTime, UtcToLocalKeepsTheInstantInARepeatedHour) {
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  // 05:30 UTC at -4 h and 06:30 UTC at -5 h both read 01:30 on the local clock. Taking the offset
  // away again gives 05:30 and 06:30, so the fields alone would be ambiguous but the pair is not.
  const int64_t firstPass = 638'662'086'000'000'000;  // 2024-11-03 05:30:00 UTC
  const int64_t secondPass = firstPass + kTicksPerHour;

  const DateTimeOffset first = UtcToLocal(firstPass);
  const DateTimeOffset second = UtcToLocal(secondPass);
  ExpectFields(first.fields(), {2024, 11, 3, 1, 30, 0, 0, 0});
  ExpectFields(second.fields(), {2024, 11, 3, 1, 30, 0, 0, 0});
  EXPECT_EQ(first.offsetSeconds, -4 * 3600);
  EXPECT_EQ(second.offsetSeconds, -5 * 3600);
  EXPECT_EQ(first.utcTicks(), firstPass);
  EXPECT_EQ(second.utcTicks(), secondPass);
}

}  // namespace
}  // namespace tevo::engine
