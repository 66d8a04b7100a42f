#include "services/Timer.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "boot/Logger.h"
#include "engine/Time.h"
#include "services/Clock.h"

namespace tevo {
namespace {

// The form a timer's work takes once it runs: one callback shared by `handle` and the run in
// progress. While the callback runs, `handle` still holds the work, so the callback may read it
// (to schedule the same work again, say); and since the run holds a share of its own, the
// callback may also replace or clear `handle` without destroying the closure that is running.
// Copies of `handle` share the one closure and its state. Wrapping allocates once, at the first
// run of a callback; later runs of the same callback only take a share.
struct SharedWork {
  std::shared_ptr<std::function<void()>> work;
  void operator()() const { (*work)(); }
};

}  // namespace

void Timer::CountDown() { CountDown(engine::Time::deltaTime()); }

float Timer::ClockDelta() { return Clock::deltaTimeSec(); }

void Timer::Execute() {
  if (!handle) return;
  const SharedWork* shared = handle.target<SharedWork>();
  if (shared == nullptr) {
    handle = SharedWork{std::make_shared<std::function<void()>>(std::move(handle))};
    shared = handle.target<SharedWork>();
  }
  const std::shared_ptr<std::function<void()>> running = shared->work;
  bool failed = true;
  try {
    (*running)();
    failed = false;
  } catch (const std::exception& e) {
    Logger::Error("----- Timer execute error, msg = {0}", e.what());
  } catch (...) {
    Logger::Error("----- Timer execute error, msg = {0}", "unknown exception");
  }
  // A replacement or a clear the callback made stays; a one-shot and a failed timer end here.
  if (failed) loop = false;
  if (failed || !loop) handle = nullptr;
}

}  // namespace tevo
