#pragma once
// The timer service: delayed and repeating callbacks run on the main thread.
//
// One-shot delays, repeating timers with an optional run count, and named timers that can be
// stopped by name. The start-up layer retries its CDN list request through a one-shot; above all
// the downloaded game code schedules its work here and may keep the returned `Timer` records
// (Timer.h) and change their fields.
//
// Rules:
//  - `OnUpdate` is the one tick, called once per frame by `UtilityAOT::OnUpdate`, before the
//    tweens. It walks the list from the newest timer to the oldest, so timers due in the same
//    tick run newest first, and a timer that a callback adds is first counted down in the next
//    tick.
//  - A due repeating timer runs once per tick however short its period; the overshoot below 0 is
//    dropped when it is re-armed.
//  - A zero delay runs the callback inside `AddTimer`; any other delay, negative included, waits
//    for a tick.
//  - Callbacks may add and stop timers. A stop during `OnUpdate` only marks the timer, so the list
//    shrinks under the running pass only by the pass itself.
//  - Exceptions from callbacks never leave the manager: they are logged and end that timer.
//
// Main thread only. Timers live in one list in insertion order, nothing is sorted by due time: a
// tick is two linear walks and a stop by name a linear search. A steady tick allocates nothing.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/Timer.h"

namespace tevo {

class TimerManager {
 public:
  static TimerManager& instance();

  // Schedules `handle` in `time` seconds, repeating every `time` seconds while `loop` for `count`
  // runs (negative: unlimited; 0: never). Returns the new timer; nullptr without a callback, and
  // for a zero delay, whose callback has already run inside this call.
  std::shared_ptr<Timer> AddTimer(float time, std::function<void()> handle, bool loop, int count);
  // The same, with a name for the stop operations. Names need not be unique: a timer of the same
  // name stays as it is, and both live on side by side.
  std::shared_ptr<Timer> AddTimerByName(float time, std::function<void()> handle, const std::string& name,
                                        bool loop, int count);

  // One tick: counts every timer down, runs and re-arms or removes the due ones, then removes
  // every timer marked `isRemove`.
  void OnUpdate();

  // Stops the first timer (in the order added) named exactly `name`: removed at once, or, while
  // `OnUpdate` runs, marked `isRemove` so that the pass removes it. No match: nothing.
  void StopTimerByName(const std::string& name);
  // Marks the first timer named exactly `name` with `isRemove`, at any time: the next `OnUpdate`
  // removes it before it can run.
  void ForceStopTimerByName(const std::string& name);

  // Drops every timer without running it. Not during `OnUpdate`.
  void Clear();

  // The live timers, oldest first.
  const std::vector<std::shared_ptr<Timer>>& timers() const { return m_timers; }

  bool isUpdating = false;  // true while `OnUpdate` runs

 private:
  TimerManager() = default;

  std::shared_ptr<Timer> Add(float time, std::function<void()>&& handle, std::string name, bool loop, int count);
  // The position of the first timer named `name`, or m_timers.end().
  std::vector<std::shared_ptr<Timer>>::iterator FindByName(const std::string& name);

  std::vector<std::shared_ptr<Timer>> m_timers;  // live timers in the order they were added
};

}  // namespace tevo
