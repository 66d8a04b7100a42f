#include "services/Timer.h"

#include <exception>
#include <utility>

#include "boot/Logger.h"
#include "engine/Time.h"
#include "services/Clock.h"

namespace tevo {
namespace {

// Stands in `handle` while the callback runs. The callback itself lives in a local for that time,
// so that it may replace or clear its own timer's `handle` without destroying the closure that is
// running; finding the marker still in place afterwards means it left `handle` alone. A plain
// function pointer is stored inside std::function, so the swap allocates nothing.
void RunningMarker() {}

bool IsRunningMarker(const std::function<void()>& handle) {
  const auto* target = handle.target<void (*)()>();
  return target != nullptr && *target == &RunningMarker;
}

}  // namespace

void Timer::CountDown() { CountDown(engine::Time::deltaTime()); }

float Timer::ClockDelta() { return Clock::deltaTimeSec(); }

void Timer::Execute() {
  if (!handle) return;
  std::function<void()> running = std::move(handle);
  handle = &RunningMarker;
  bool failed = true;
  try {
    running();
    failed = false;
  } catch (const std::exception& e) {
    Logger::Error("----- Timer execute error, msg = {0}", e.what());
  } catch (...) {
    Logger::Error("----- Timer execute error, msg = {0}", "unknown exception");
  }
  if (failed) {
    loop = false;
    handle = nullptr;
    return;
  }
  if (!loop) {
    handle = nullptr;
  } else if (IsRunningMarker(handle)) {
    handle = std::move(running);
  }
}

}  // namespace tevo
