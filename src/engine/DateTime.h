#pragma once
// Calendar arithmetic on 100-nanosecond ticks since 0001-01-01 (the proleptic Gregorian
// calendar), and the device's time zone. Pure functions: no clock is read here.

#include <cstdint>

namespace tevo::engine {

struct CalendarFields {
  int year = 1;
  int month = 1;        // 1..12
  int day = 1;          // 1..31
  int hour = 0;         // 0..23
  int minute = 0;       // 0..59
  int second = 0;       // 0..59
  int millisecond = 0;  // 0..999
  int dayOfWeek = 1;    // Sunday = 0 .. Saturday = 6
};

// A local date-time with the offset of its zone, as a date-time-with-offset value.
struct DateTimeOffset {
  int64_t localTicks = 0;     // ticks of the local date-time
  int64_t offsetSeconds = 0;  // local minus UTC
  CalendarFields fields() const;
  int64_t utcTicks() const;
};

// Calendar fields of a tick count (no zone conversion). Ticks below 0 are clamped to 0.
CalendarFields TicksToCalendar(int64_t ticks);
// Ticks of the given calendar fields (no zone conversion). Fields outside their range are
// normalised the way a calendar would (month 13 is January of the next year).
int64_t CalendarToTicks(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

// Offset of the device's time zone (TZ) at the UTC instant `utcTicks`, in seconds.
int64_t LocalOffsetSeconds(int64_t utcTicks);
// The UTC instant `utcTicks` in the device's time zone.
DateTimeOffset UtcToLocal(int64_t utcTicks);

}  // namespace tevo::engine
