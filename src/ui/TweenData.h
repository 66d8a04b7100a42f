#pragma once
// The tween engine: frame-driven records that animate an interface object, advanced once per frame
// by `UtilityAOT::OnUpdate` right after the timers.
//
// `TweenData` is the base record: the target, the leg's start and end values, the time left, and
// an end callback. `TweenDataScale` animates a local scale with an easing curve (plain, two-stage
// or back-and-forth), `TweenDataCanvasGroup` fades an opacity group. `UtilityAOT` owns the running
// tweens in one list (`TweenScale`, `TweenCanvasGroup`, `AddTween`, `EndTween`).
//
// Rules:
//  - A tween whose target has been destroyed does nothing and is dropped, without its callback,
//    at the next tween pass.
//  - A finished tween (`m_is_end`) is removed at the next pass unless it loops (`m_loop`).
//  - End callbacks run at most once, inside a catch-all that writes the failure to the engine's
//    error log; the tween still counts as finished. A callback may start and end tweens.
//  - A duration that is not above 0 counts down 1 s instead.
// Main thread only; a steady tween step allocates nothing.

#include <functional>
#include <string_view>

#include "engine/GameObject.h"
#include "engine/Object.h"
#include "engine/ui/Widgets.h"

namespace tevo {

class UtilityAOT;

class TweenData {
 public:
  using Action = std::function<void()>;

  // A leg from `begin` to `end`, with `m_speed` = (end − begin) / time.
  TweenData(engine::GameObject* target, const engine::Vector3& begin, const engine::Vector3& end, bool isLocal,
            float time, Action callback);
  // The target, its node and the callback only; `end` is not stored.
  TweenData(engine::GameObject* target, const engine::Vector3& end, float time, Action callback);
  virtual ~TweenData() = default;
  TweenData(const TweenData&) = delete;
  TweenData& operator=(const TweenData&) = delete;

  // The target; nullptr once it has been destroyed.
  engine::GameObject* go() const { return m_go.Get(); }

  // Advances one frame (the base does nothing).
  virtual void OnUpdate() {}
  // Finishes the tween, running the end callback when `execute` (the base does nothing).
  virtual void EndTween(bool /*execute*/) {}
  // True when the tween is to be removed: its target is gone, or it ended and does not loop.
  bool CheckEnd() const;

 protected:
  // Runs the end callback once, under the catch-all; a failure is written to the engine's error
  // log as `errorFormat` with the exception's message. The callback is taken out before it runs,
  // so that an `EndTween` it calls on its own target cannot run it a second time.
  void ExecuteAction(std::string_view errorFormat);
  // The length of one leg: the duration, or the 1 s counted down in place of one not above 0.
  float LegTime() const { return m_maxTime > 0 ? m_maxTime : 1.0f; }

  engine::Ref<engine::GameObject> m_go;
  engine::Vector3 m_begin;
  engine::Vector3 m_end;
  bool m_is_local = false;  // stored only; no tween reads it
  float m_time = 0;         // seconds left
  float m_maxTime = 0;      // the duration given
  Action m_action;
  bool m_loop = false;      // an ended tween that loops stays in the list
  // The target's node in the hierarchy, which in this engine is the object itself: the tween is
  // dropped once it is gone.
  engine::Ref<engine::GameObject> m_trans;
  engine::Vector3 m_speed;  // stored only; no tween reads it
  bool m_is_end = false;

 private:
  friend class UtilityAOT;
  // Taken off the tween list: skipped by every walk, erased when the outermost walk is over.
  bool m_removed = false;
};

}  // namespace tevo
