#pragma once
// A tween of an object's local scale (its `RectTransform`, added when missing) along an easing
// curve: a plain tween from one scale to another after an optional start delay, a two-stage tween
// from the current scale over a middle scale to a last one, or an endless back-and-forth tween.
//
// A leg that ends in the first frame step it runs shows its final scale at once and finishes one
// frame step later; a longer leg finishes in the step its time runs out. A two-stage tween runs
// its second leg from the middle scale, a back-and-forth tween turns round at each end and never
// finishes by itself (its callback never runs). See TweenData.h for the rules of all tweens.

#include <cstdint>

#include "ui/TweenData.h"
#include "ui/TweenMath.h"

namespace tevo {

class TweenDataScale final : public TweenData {
 public:
  // The plain tween from `begin` to `end`, starting `delay` seconds from now.
  TweenDataScale(engine::GameObject* target, const engine::Vector3& begin, const engine::Vector3& end, bool isLocal,
                 float time, float delay, Action callback, ENUM_TWEEN_MATH etm);
  // The two-stage tween: from the current scale to `firstScale`, then to `lastScale`, each leg
  // taking `time`.
  TweenDataScale(engine::GameObject* target, const engine::Vector3& firstScale, const engine::Vector3& lastScale,
                 float time, Action callback, ENUM_TWEEN_MATH etm);
  // From `begin` to `end` after `delay`; with `loop`, back and forth without end.
  TweenDataScale(engine::GameObject* target, const engine::Vector3& begin, const engine::Vector3& end, float time,
                 Action callback, bool loop, ENUM_TWEEN_MATH etm, float delay);

  void OnUpdate() override;
  void EndTween(bool execute) override;

 private:
  // Writes the target's local scale, when the target still exists.
  void SetScale(const engine::Vector3& scale) const;

  int32_t num = 0;     // frame steps since the delay ran out; −2 and −1: a finish deferred by one step
  float m_delay = 0;   // start delay, seconds
  int32_t loopCount = 0;  // further legs to run (a two-stage tween starts with 1)
  bool isLoop = false;    // back and forth without end
  int16_t symbol = 1;     // direction of the current leg: +1 forward, −1 backward
  engine::Vector3 cache_MidScale;  // middle scale of a two-stage tween
  ENUM_TWEEN_MATH m_etm = ENUM_TWEEN_MATH::Linear;
  engine::Vector3 diffVec;  // change of scale over the current leg
  // The component that holds the target's local scale; it lives as long as the target.
  engine::Ref<engine::RectTransform> m_rect;
};

}  // namespace tevo
