#include "engine/DateTime.h"

#include <time.h>

#include <algorithm>
#include <limits>

#include "engine/Time.h"

namespace tevo::engine {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kTicksPerDay = kSecondsPerDay * kTicksPerSecond;
// Days from 0001-01-01 to 1970-01-01; the day arithmetic below counts from 1970.
constexpr int64_t kDaysToUnixEpoch = kUnixEpochTicks / kTicksPerDay;
constexpr int64_t kUnixEpochSeconds = kUnixEpochTicks / kTicksPerSecond;
// 0001-01-01 was a Monday.
constexpr int kDayOfWeekOfTickZero = 1;

constexpr int64_t kMaxTicks = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinTicks = std::numeric_limits<int64_t>::min();

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? kMaxTicks : kMinTicks;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? kMinTicks : kMaxTicks;
}

// Days since 1970-01-01 of a proleptic Gregorian date, month 1..12 (H. Hinnant's
// days_from_civil: counts in 400-year eras starting on March 1, so the leap day ends a year).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + dayOfEra - 719'468;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// The inverse of DaysFromCivil.
CivilDate CivilFromDays(int64_t days) {
  days += 719'468;
  const int64_t era = FloorDiv(days, 146'097);
  const int64_t dayOfEra = days - era * 146'097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

CalendarFields DateTimeOffset::fields() const { return TicksToCalendar(localTicks); }

int64_t DateTimeOffset::utcTicks() const {
  return SaturatingAdd(localTicks, -SaturatingMul(offsetSeconds, kTicksPerSecond));
}

CalendarFields TicksToCalendar(int64_t ticks) {
  ticks = std::max<int64_t>(ticks, 0);
  const int64_t days = ticks / kTicksPerDay;
  const int64_t ticksOfDay = ticks % kTicksPerDay;
  const CivilDate date = CivilFromDays(days - kDaysToUnixEpoch);

  CalendarFields fields;
  fields.year = static_cast<int>(date.year);
  fields.month = date.month;
  fields.day = date.day;
  fields.hour = static_cast<int>(ticksOfDay / (3600 * kTicksPerSecond));
  fields.minute = static_cast<int>(ticksOfDay / (60 * kTicksPerSecond) % 60);
  fields.second = static_cast<int>(ticksOfDay / kTicksPerSecond % 60);
  fields.millisecond = static_cast<int>(ticksOfDay / kTicksPerMillisecond % 1000);
  fields.dayOfWeek = static_cast<int>((days + kDayOfWeekOfTickZero) % 7);
  return fields;
}

int64_t CalendarToTicks(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Months carry into years first, since month lengths depend on the year; every smaller field
  // is a fixed length and simply adds up, which carries days, hours and so on across any border.
  const int64_t monthIndex = int64_t{month} - 1;
  const int64_t fullYear = int64_t{year} + FloorDiv(monthIndex, 12);
  const int64_t monthOfYear = monthIndex - FloorDiv(monthIndex, 12) * 12 + 1;
  const int64_t days = DaysFromCivil(fullYear, monthOfYear, 1) + kDaysToUnixEpoch + (int64_t{day} - 1);
  // Days are bounded by about 2^31 years, so seconds fit easily; only the ticks may overflow.
  const int64_t seconds =
      days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + int64_t{second};
  return SaturatingAdd(SaturatingMul(seconds, kTicksPerSecond),
                       int64_t{millisecond} * kTicksPerMillisecond);
}

int64_t LocalOffsetSeconds(int64_t utcTicks) {
  // Picks up a change of TZ since the last call; cheap when TZ is unchanged.
  tzset();
  int64_t seconds = FloorDiv(utcTicks, kTicksPerSecond) - kUnixEpochSeconds;
  // Every tick count fits a 64-bit time_t; a 32-bit one is clamped, which takes the offset of the
  // nearest instant it can hold. Should localtime_r still refuse, the instant counts as UTC.
  seconds = std::clamp<int64_t>(seconds, std::numeric_limits<time_t>::min(),
                                std::numeric_limits<time_t>::max());
  const time_t instant = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&instant, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

DateTimeOffset UtcToLocal(int64_t utcTicks) {
  DateTimeOffset result;
  result.offsetSeconds = LocalOffsetSeconds(utcTicks);
  result.localTicks = SaturatingAdd(utcTicks, result.offsetSeconds * kTicksPerSecond);
  return result;
}

}  // namespace tevo::engine
