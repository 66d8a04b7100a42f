#pragma once
// One scheduled callback of the timer service (TimerManager.h).
//
// `TimerManager` keeps a `Timer` for every delay or repeat it runs and hands the same record to
// the caller, so the game code may keep it and change its public fields at any time: setting
// `isRemove` stops it at the next tick, clearing `isFrameUpdate` switches it to the clock's
// measured delta, and raising `loopCount` above 0 (or to a negative value) lets an exhausted
// repeating timer run again.
//
// The manager drives a timer with `CountDown()` once per tick and `Execute()` when it is due;
// `CheckExecute()` is for callers that count a timer down themselves.

#include <cstdint>
#include <functional>
#include <string>

namespace tevo {

class Timer {
 public:
  float maxTime = 0;              // period in seconds; `time` is reset to it after each repeat
  float time = 0;                 // seconds left until the next run
  std::function<void()> handle;   // the work; cleared when the timer ends
  bool loop = false;              // repeat after running
  int32_t loopCount = -1;         // runs left for a repeating timer: negative = unlimited, 0 = never (again)
  std::string name;               // what the stop operations match; "" for timers added without one
  bool isFrameUpdate = true;      // true: counts down by the engine's frame time; false: by Clock::deltaTimeSec
  bool isRemove = false;          // marked for removal; a marked timer never runs again

  // Subtracts one tick's worth of time: the frame time, or the clock's delta.
  void CountDown();
  // The same with the frame time already read, for a caller that counts many timers in a frame.
  void CountDown(float frameTime) { time -= isFrameUpdate ? frameTime : ClockDelta(); }
  // True when the timer is due: `time` is not above 0.
  bool CheckExecute() const { return !(time > 0); }
  // Runs the callback once, when there is one. While it runs, `handle` still holds it, and the
  // callback may replace or clear `handle`: a repeating timer keeps what the callback left there,
  // a one-shot has its callback cleared afterwards. A callback that throws is logged and ends the
  // timer: `loop` turns false and the callback is cleared. Never throws.
  void Execute();

 private:
  static float ClockDelta();
};

}  // namespace tevo
