#include "common/ScopedTimeZone.h"
#include "services/Clock.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "common/EngineFixture.h"
#include "engine/Time.h"

// The clock's state is process-wide and has no reset; every case here starts unsynced because
// CTest runs each case in a process of its own.

namespace tevo {
namespace {

using engine::kTicksPerMillisecond;
using engine::kTicksPerSecond;

constexpr int64_t kHourMilliSec = 3'600'000;
// The fixture's start, 2024-01-01 00:00:00 UTC, in milliseconds since 1970.
constexpr int64_t kStartUtcMilliSec = 1'704'067'200'000;

using test::ScopedTimeZone;

void ExpectFields(const Clock::DateTimeFields& actual, const Clock::DateTimeFields& expected) {
  EXPECT_EQ(actual.year, expected.year);
  EXPECT_EQ(actual.month, expected.month);
  EXPECT_EQ(actual.day, expected.day);
  EXPECT_EQ(actual.hour, expected.hour);
  EXPECT_EQ(actual.min, expected.min);
  EXPECT_EQ(actual.sec, expected.sec);
  EXPECT_EQ(actual.dayOfWeek, expected.dayOfWeek);
}

// A device at UTC+8, so that local and UTC values differ everywhere.
class ClockTest : public test::EngineFixture {
 protected:
  void AdvanceMilliSec(int64_t milliSec) { engine->clock().AdvanceWallClock(milliSec * kTicksPerMillisecond); }
  int64_t LocalMilliSecNow() { return engine->clock().LocalNowTicks() / kTicksPerMillisecond; }

  ScopedTimeZone zone{"UTC-8"};
};

TEST_F(ClockTest, SyncThenTwoWallClockSecondsAdvanceServerTimeByTwoSeconds) {
  Clock::ParseSyncTime(1'700'000'000);
  EXPECT_EQ(Clock::deltaTimeMilliSec(), 0.0f);

  AdvanceMilliSec(2'000);
  // The stored server time moves only in OnUpdate.
  EXPECT_EQ(Clock::serverTime(), 1'700'000'000'000);

  Clock::OnUpdate();
  EXPECT_EQ(Clock::serverTime(), 1'700'000'002'000);
  EXPECT_EQ(Clock::second(), 1'700'000'002);
  // Measured from the sync, not from 0.
  EXPECT_EQ(Clock::deltaTimeMilliSec(), 2'000.0f);
  EXPECT_EQ(Clock::deltaTimeSec(), 2.0f);
}

TEST_F(ClockTest, LaterSyncReplacesTheOffset) {
  Clock::ParseSyncTime(1'700'000'000);
  AdvanceMilliSec(5'000);
  Clock::OnUpdate();
  Clock::ParseSyncTime(1'600'000'000);
  AdvanceMilliSec(1'500);
  Clock::OnUpdate();
  EXPECT_EQ(Clock::serverTime(), 1'600'000'001'500);
  EXPECT_EQ(Clock::deltaTimeMilliSec(), 1'500.0f);
}

TEST_F(ClockTest, FirstUpdateWithoutSyncMeasuresFromZero) {
  Clock::OnUpdate();
  // The whole local clock value: 2024-01-01 08:00 local, in milliseconds since the year 1.
  const int64_t localStart = (test::kTestStartUtcTicks + 8 * 3'600 * kTicksPerSecond) / kTicksPerMillisecond;
  EXPECT_EQ(Clock::deltaTimeMilliSec(), static_cast<float>(localStart));

  StepFrames(1);
  Clock::OnUpdate();
  EXPECT_GE(Clock::deltaTimeMilliSec(), 16.0f);
  EXPECT_LE(Clock::deltaTimeMilliSec(), 17.0f);
}

TEST_F(ClockTest, FrameDeltasAddUpToTheWallClockAndCarryTheServerTime) {
  Clock::ParseSyncTime(1'700'000'000);
  const int64_t localAtSync = LocalMilliSecNow();
  double sum = 0;
  for (int frame = 0; frame < 120; ++frame) {
    StepFrames(1);
    Clock::OnUpdate();
    ASSERT_GE(Clock::deltaTimeMilliSec(), 16.0f) << "frame " << frame;
    ASSERT_LE(Clock::deltaTimeMilliSec(), 17.0f) << "frame " << frame;
    sum += Clock::deltaTimeMilliSec();
  }
  const int64_t elapsed = LocalMilliSecNow() - localAtSync;
  EXPECT_NEAR(elapsed, 2'000, 1);
  EXPECT_EQ(sum, static_cast<double>(elapsed));
  EXPECT_EQ(Clock::serverTime(), 1'700'000'000'000 + elapsed);
}

TEST_F(ClockTest, ServerTimeWithoutSyncIsTheUtcTimeOfTheFirstReadAndStaysThere) {
  EXPECT_EQ(Clock::serverTime(), kStartUtcMilliSec);
  for (int frame = 0; frame < 30; ++frame) {
    StepFrames(1);
    Clock::OnUpdate();
  }
  AdvanceMilliSec(60'000);
  Clock::OnUpdate();
  EXPECT_EQ(Clock::serverTime(), kStartUtcMilliSec);
  EXPECT_EQ(Clock::second(), kStartUtcMilliSec / 1000);
}

TEST_F(ClockTest, CurrentDateTimeReadsTheStoredServerTimeInTheLocalZone) {
  // Nothing stored yet: the epoch, seen from UTC+8.
  const engine::DateTimeOffset epoch = Clock::currentDateTime();
  EXPECT_EQ(epoch.utcTicks(), engine::kUnixEpochTicks);
  EXPECT_EQ(epoch.offsetSeconds, 8 * 3600);
  ExpectFields(Clock::GetCurrentDateTime(), {1970, 1, 1, 8, 0, 0, 4});

  // The first read of serverTime stores the device's UTC time.
  Clock::serverTime();
  ExpectFields(Clock::GetCurrentDateTime(), {2024, 1, 1, 8, 0, 0, 1});

  Clock::ParseSyncTime(1'700'000'000);  // 2023-11-14 22:13:20 UTC, a Tuesday
  ExpectFields(Clock::GetCurrentDateTime(), {2023, 11, 15, 6, 13, 20, 3});
}

TEST_F(ClockTest, GetSecondsTakesUtcFieldsWhileSecondsToDateTimeGivesLocalFields) {
  const uint32_t newYear = Clock::GetSeconds(2024, 1, 1, 0, 0, 0);
  EXPECT_EQ(newYear, 1'704'067'200u);
  ExpectFields(Clock::TimeSpanSecondToDateTime(newYear), {2024, 1, 1, 8, 0, 0, 1});

  struct Case {
    int32_t year, month, day, hour, min, sec;
    uint32_t seconds;
  };
  const Case cases[] = {
      {1970, 1, 1, 0, 0, 0, 0u},
      {2024, 2, 30, 0, 0, 0, 1'709'251'200u},  // normalised to 2024-03-01
      {2038, 1, 19, 3, 14, 7, 2'147'483'647u},
      {2106, 2, 7, 6, 28, 15, 4'294'967'295u},  // the largest count that fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(Clock::GetSeconds(c.year, c.month, c.day, c.hour, c.min, c.sec), c.seconds);
  }
  // Unsigned counts never reach before the epoch.
  ExpectFields(Clock::TimeSpanSecondToDateTime(4'294'967'295u), {2106, 2, 7, 14, 28, 15, 0});
  // A signed count can.
  const engine::DateTimeOffset beforeEpoch = Clock::ParseSecondToDateTimeOffset(-1);
  EXPECT_EQ(beforeEpoch.utcTicks(), engine::kUnixEpochTicks - kTicksPerSecond);
  EXPECT_EQ(beforeEpoch.fields().hour, 7);
  EXPECT_EQ(beforeEpoch.fields().second, 59);
}

// The clock measures the local wall clock, so the zone's own jump shows in the delta and, after
// a sync, in the server time as well.
TEST_F(ClockTest, DaylightSavingJumpShowsInTheNextDelta) {
  ScopedTimeZone newYork("EST5EDT,M3.2.0,M11.1.0");
  const int64_t springForwardUtcTicks = 638'456'508'000'000'000;  // 2024-03-10 07:00:00 UTC
  engine->clock().AdvanceWallClock(springForwardUtcTicks - kTicksPerSecond - test::kTestStartUtcTicks);
  Clock::ParseSyncTime(1'710'053'999);  // the same instant, as the server reports it

  AdvanceMilliSec(2'000);
  Clock::OnUpdate();
  EXPECT_EQ(Clock::deltaTimeMilliSec(), static_cast<float>(2'000 + kHourMilliSec));
  EXPECT_EQ(Clock::serverTime(), 1'710'054'001'000 + kHourMilliSec);
}

TEST_F(ClockTest, RecordDurationCountsWallClockMilliseconds) {
  Clock::StartRecord();
  EXPECT_EQ(Clock::GetRecordDuration(), 0);

  AdvanceMilliSec(1'234);
  EXPECT_EQ(Clock::GetRecordDuration(), 1'234);
  // The device clock set back.
  AdvanceMilliSec(-5'000);
  EXPECT_EQ(Clock::GetRecordDuration(), -3'766);
  // Only the low 32 bits of the difference are kept.
  AdvanceMilliSec(int64_t{1} << 32);
  EXPECT_EQ(Clock::GetRecordDuration(), -3'766);
}

}  // namespace
}  // namespace tevo
