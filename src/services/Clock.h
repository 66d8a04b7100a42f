#pragma once
// The game's server clock and wall-clock interval measurement.
//
// The game code feeds it: `ParseSyncTime` with the server's time (seconds since 1970) whenever
// the server reports it, and `OnUpdate` once per frame. From these it derives the current server
// time in milliseconds, a per-frame delta measured on the device's wall clock (local date-time,
// so a change of the device clock or of its zone shows in the next delta), and conversions
// between second counts and calendar dates. The layer times the launch with `StartRecord` and
// counts some timers down by `deltaTimeSec`.

#include <cstdint>

#include "engine/DateTime.h"

namespace tevo {

class Clock {
 public:
  // Calendar fields as the game code reads them; `dayOfWeek` counts Sunday = 0 to Saturday = 6.
  struct DateTimeFields {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t min = 0;
    int32_t sec = 0;
    int32_t dayOfWeek = 0;
  };

  static float deltaTimeMilliSec();
  static float deltaTimeSec();
  // Server milliseconds since 1970; before any sync, the device's UTC time at the first read.
  static int64_t serverTime();
  static int32_t second();
  // The stored server time in the device's time zone.
  static engine::DateTimeOffset currentDateTime();

  static void ParseSyncTime(uint64_t time);
  static void OnUpdate();
  static void StartRecord();
  static int32_t GetRecordDuration();

  static engine::DateTimeOffset ParseSecondToDateTimeOffset(int64_t second);
  static DateTimeFields GetCurrentDateTime();
  static DateTimeFields TimeSpanSecondToDateTime(uint32_t second);
  // Whole seconds from 1970 to the given date and time, taken as UTC.
  static uint32_t GetSeconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min, int32_t sec);

 private:
  static int64_t LocalMilliSec();

  static inline int64_t m_server_time = 0;
  static inline int64_t m_delta = 0;
  static inline int64_t m_last_ticks = 0;
  static inline float m_delta_milli_sec = 0;
  static inline bool m_init = false;
  static inline int64_t recordTime = 0;
};

}  // namespace tevo
