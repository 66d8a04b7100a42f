#include "services/Clock.h"

#include <limits>

#include "config/UtilityAOT.h"
#include "engine/Time.h"

namespace tevo {

namespace {

// The server's time comes from outside; values far off the calendar must wrap like the integer
// arithmetic they feed, never overflow.
int64_t WrappingSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Milliseconds since 1970 as UTC ticks, saturated at the ends of the tick range.
int64_t EpochMilliSecToTicks(int64_t milliSec) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t ticks = 0;
  if (__builtin_mul_overflow(milliSec, engine::kTicksPerMillisecond, &ticks) ||
      __builtin_add_overflow(ticks, engine::kUnixEpochTicks, &ticks)) {
    return milliSec < 0 ? kMin : kMax;
  }
  return ticks;
}

Clock::DateTimeFields ToFields(const engine::DateTimeOffset& value) {
  const engine::CalendarFields calendar = value.fields();
  Clock::DateTimeFields fields;
  fields.year = calendar.year;
  fields.month = calendar.month;
  fields.day = calendar.day;
  fields.hour = calendar.hour;
  fields.min = calendar.minute;
  fields.sec = calendar.second;
  fields.dayOfWeek = calendar.dayOfWeek;
  return fields;
}

}  // namespace

int64_t Clock::LocalMilliSec() { return UtilityAOT::TickToMilliSec(engine::Time::LocalNowTicks()); }

float Clock::deltaTimeMilliSec() { return m_delta_milli_sec; }

float Clock::deltaTimeSec() { return m_delta_milli_sec / 1000.0f; }

int64_t Clock::serverTime() {
  if (m_server_time <= 0) {
    m_server_time = (engine::Time::UtcNowTicks() - engine::kUnixEpochTicks) / engine::kTicksPerMillisecond;
  }
  return m_server_time;
}

int32_t Clock::second() { return static_cast<int32_t>(serverTime() / 1000); }

// Reads the stored value, not `serverTime`: before a sync and before the first read of
// `serverTime` this is the epoch itself.
engine::DateTimeOffset Clock::currentDateTime() {
  return engine::UtcToLocal(EpochMilliSecToTicks(m_server_time));
}

void Clock::ParseSyncTime(uint64_t time) {
  m_init = true;
  const int64_t serverMilliSec = static_cast<int64_t>(time * 1000);
  const int64_t local = LocalMilliSec();
  m_server_time = serverMilliSec;
  m_delta = WrappingSub(local, serverMilliSec);
  m_last_ticks = local;
}

void Clock::OnUpdate() {
  const int64_t now = LocalMilliSec();
  m_delta_milli_sec = static_cast<float>(now - m_last_ticks);
  m_last_ticks = now;
  if (m_init) m_server_time = WrappingSub(now, m_delta);
}

void Clock::StartRecord() { recordTime = LocalMilliSec(); }

int32_t Clock::GetRecordDuration() { return static_cast<int32_t>(LocalMilliSec() - recordTime); }

engine::DateTimeOffset Clock::ParseSecondToDateTimeOffset(int64_t second) {
  int64_t milliSec = 0;
  if (__builtin_mul_overflow(second, int64_t{1000}, &milliSec)) {
    milliSec = second < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return engine::UtcToLocal(EpochMilliSecToTicks(milliSec));
}

Clock::DateTimeFields Clock::GetCurrentDateTime() { return ToFields(currentDateTime()); }

Clock::DateTimeFields Clock::TimeSpanSecondToDateTime(uint32_t second) {
  return ToFields(ParseSecondToDateTimeOffset(second));
}

uint32_t Clock::GetSeconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min, int32_t sec) {
  // Whole-second fields give whole-second ticks, so dividing before subtracting loses nothing and
  // cannot overflow at the saturated ends of the tick range.
  const int64_t ticks = engine::CalendarToTicks(year, month, day, hour, min, sec);
  return static_cast<uint32_t>(ticks / engine::kTicksPerSecond - engine::kUnixEpochTicks / engine::kTicksPerSecond);
}

}  // namespace tevo
