/*
 * Implements the real and virtual clocks behind EngineClock, and forwards the static Time calls to
 * the running Engine's clock. BeginFrame fixes the frame's delta and total, so reads of them
 * between two calls agree. The wall clock differs: the real clock asks the system at each call,
 * while the virtual one returns a stored tick count.
 */
#include "engine/Time.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/DateTime.h"
#include "engine/Engine.h"

namespace tevo::engine {
namespace {

int64_t SystemUtcTicks() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // One tick is 100 ns, so 1.5 s past the Unix epoch adds 15,000,000 ticks; a remainder below one
  // tick is dropped.
  return kUnixEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

class RealClock final : public EngineClock {
 public:
  RealClock() : m_last(std::chrono::steady_clock::now()) {}

  void BeginFrame() override {
    const auto now = std::chrono::steady_clock::now();
    const float measured = std::chrono::duration<float>(now - m_last).count();
    // Takes the true time even when the delta is capped below, so the excess of a stall is
    // dropped, not carried over: a 2 s stall adds only 1/3 s to m_time.
    m_last = now;
    // The first frame has no previous frame to measure against.
    m_deltaTime = m_frameCount == 0 ? 0.0f : std::min(measured, kMaximumDeltaTime);
    m_time += m_deltaTime;
    ++m_frameCount;
  }
  int64_t UtcNowTicks() const override { return SystemUtcTicks(); }
  bool isVirtual() const override { return false; }
  void AdvanceWallClock(int64_t) override {}
  void SetFrameTime(float) override {}
  double frameWorkSeconds() const override {
    // Before the first BeginFrame this counts from the clock's construction.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_last).count();
  }
  void SetFrameWork(double) override {}

 private:
  std::chrono::steady_clock::time_point m_last;
};

class VirtualClock final : public EngineClock {
 public:
  VirtualClock(float frameTime, int64_t startUtcTicks)
      : m_frameTime(frameTime), m_utcTicks(startUtcTicks != 0 ? startUtcTicks : SystemUtcTicks()) {}

  void BeginFrame() override {
    m_deltaTime = m_frameTime;
    m_time += m_frameTime;
    // Rounds because 0.02f is slightly below 0.02: it gives about 199,999.996 ticks, which
    // truncation would make 199,999 instead of 200,000, losing a tick every frame.
    m_utcTicks += std::llround(static_cast<double>(m_frameTime) * kTicksPerSecond);
    ++m_frameCount;
  }
  int64_t UtcNowTicks() const override { return m_utcTicks; }
  bool isVirtual() const override { return true; }
  void AdvanceWallClock(int64_t ticks) override { m_utcTicks += ticks; }
  void SetFrameTime(float seconds) override { m_frameTime = seconds; }
  double frameWorkSeconds() const override { return m_frameWork; }
  void SetFrameWork(double seconds) override { m_frameWork = seconds; }

 private:
  float m_frameTime;
  int64_t m_utcTicks;
  double m_frameWork = 0;
};

}  // namespace

std::unique_ptr<EngineClock> EngineClock::CreateReal() { return std::make_unique<RealClock>(); }

std::unique_ptr<EngineClock> EngineClock::CreateVirtual(float frameTime, int64_t startUtcTicks) {
  return std::make_unique<VirtualClock>(frameTime, startUtcTicks);
}

int64_t EngineClock::LocalNowTicks() const {
  // Read once, so that the offset belongs to the same instant it is added to; an offset of 3,600 s
  // adds 36,000,000,000 ticks.
  const int64_t utc = UtcNowTicks();
  return utc + LocalOffsetSeconds(utc) * kTicksPerSecond;
}

float Time::deltaTime() { return Engine::Get().clock().deltaTime(); }
double Time::time() { return Engine::Get().clock().time(); }
int64_t Time::frameCount() { return Engine::Get().clock().frameCount(); }
double Time::frameWorkSeconds() { return Engine::Get().clock().frameWorkSeconds(); }
int64_t Time::UtcNowTicks() { return Engine::Get().clock().UtcNowTicks(); }
int64_t Time::LocalNowTicks() { return Engine::Get().clock().LocalNowTicks(); }

}  // namespace tevo::engine
