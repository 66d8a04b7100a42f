#pragma once
// The engine's one clock: frame time for the frame loop, and the device's wall clock as
// 100-nanosecond ticks (UTC and local).
//
// Real clocks measure frames and read the system clock. Virtual clocks advance a fixed frame time
// per frame and move their wall clock by the same amount, never sleeping, so that tests and fast
// runs are exact and repeatable. Layer code reads time only through `Time`, never from
// std::chrono, so that a test can drive it frame by frame.

#include <cstdint>
#include <memory>

namespace tevo::engine {

inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kTicksPerMillisecond = 10'000;
// 1970-01-01 00:00:00 as ticks since 0001-01-01.
inline constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
// Fixed-step length of the frame loop, in seconds.
inline constexpr float kFixedDeltaTime = 0.02f;
// Longest frame time the loop accepts; a stall longer than this counts as this much.
inline constexpr float kMaximumDeltaTime = 1.0f / 3.0f;

class EngineClock {
 public:
  // Measures real frames and reads the system clock.
  static std::unique_ptr<EngineClock> CreateReal();
  // Each frame lasts exactly `frameTime` seconds; the wall clock starts at `startUtcTicks`
  // (0: the system clock at creation) and moves with the frames.
  static std::unique_ptr<EngineClock> CreateVirtual(float frameTime, int64_t startUtcTicks = 0);

  virtual ~EngineClock() = default;

  // Starts a frame: measures (or takes) its length and counts it. Called by the frame loop only.
  virtual void BeginFrame() = 0;
  // Wall clock now, UTC ticks since 0001-01-01.
  virtual int64_t UtcNowTicks() const = 0;
  virtual bool isVirtual() const = 0;
  // Virtual clocks only: moves the wall clock without a frame (a device clock change, a long
  // pause). Ignored by real clocks.
  virtual void AdvanceWallClock(int64_t ticks) = 0;
  // Virtual clocks only: the length of the next frames.
  virtual void SetFrameTime(float seconds) = 0;
  // How long the running frame has worked so far: on a real clock the seconds since its
  // BeginFrame, on a virtual clock what a test set with SetFrameWork (0 unless set), so that work
  // bounded by it runs the same on every run of a test.
  virtual double frameWorkSeconds() const = 0;
  // Virtual clocks only: the work every later frame reports as done so far. Ignored by real clocks.
  virtual void SetFrameWork(double seconds) = 0;

  // Wall clock now in the device's time zone (honours TZ), ticks since 0001-01-01.
  int64_t LocalNowTicks() const;

  float deltaTime() const { return m_deltaTime; }
  // Seconds of game time since the first frame (sum of frame times).
  double time() const { return m_time; }
  int64_t frameCount() const { return m_frameCount; }

 protected:
  float m_deltaTime = 0;
  double m_time = 0;
  int64_t m_frameCount = 0;
};

// Static access to the running engine's clock, for the layer.
class Time {
 public:
  static float deltaTime();
  static double time();
  static float fixedDeltaTime() { return kFixedDeltaTime; }
  static int64_t frameCount();
  // The running frame's work so far, in seconds (EngineClock::frameWorkSeconds).
  static double frameWorkSeconds();
  static int64_t UtcNowTicks();
  static int64_t LocalNowTicks();
};

}  // namespace tevo::engine
