#pragma once
// Easing curves for tweens: the classic set (quadratic to quintic, sine, exponential, circular,
// back and bounce, each as ease-in, ease-out and ease-in-out) and two Bézier helpers.
//
// Every curve maps the elapsed time `t` of a duration `d` to the eased progress: 0 at t = 0 and 1
// at t = d; the back curves overshoot on the way, the bounce curves rebound. Callers keep d above
// 0 (every curve divides by it). The scale tween asks for a curve by its code through `GetValue`;
// the downloaded game code may call every curve directly. All arithmetic is in 32-bit floats.

#include <cstdint>
#include <span>

#include "engine/ui/Widgets.h"

namespace tevo {

enum class ENUM_TWEEN_MATH : int32_t {
  Linear = 0,            // constant speed
  QuadEaseIn = 1,        // t², starts slow
  QuadEaseOut = 2,       // t², ends slow
  QuadEaseInOut = 3,     // t², slow at both ends
  CubicEaseIn = 4,       // t³, starts slow
  CubicEaseOut = 5,      // t³, ends slow
  CubicEaseInOut = 6,    // t³, slow at both ends
  QuartEaseIn = 7,       // t⁴, starts slow
  QuartEaseOut = 8,      // t⁴, ends slow
  QuartEaseInOut = 9,    // t⁴, slow at both ends
  QuintEaseIn = 10,      // t⁵, starts slow
  QuintEaseOut = 11,     // t⁵, ends slow
  QuintEaseInOut = 12,   // t⁵, slow at both ends
  SineEaseIn = 13,       // a quarter of a cosine wave, starts slow
  SineEaseOut = 14,      // a quarter of a cosine wave, ends slow
  SineEaseInOut = 15,    // a quarter of a cosine wave, slow at both ends
  ExpoEaseIn = 16,       // powers of 2, starts slow
  ExpoEaseOut = 17,      // powers of 2, ends slow
  ExpoEaseInOut = 18,    // powers of 2, slow at both ends
  CircEaseIn = 19,       // a quarter circle, starts slow
  CircEaseOut = 20,      // a quarter circle, ends slow
  CircEaseInOut = 21,    // a quarter circle, slow at both ends
  BackEaseIn = 22,       // pulls back below 0 before it goes
  BackEaseOut = 23,      // overshoots 1 before it settles
  BackEaseInOut = 24,    // pulls back, then overshoots
  BounceEaseIn = 25,     // rebounds at the start
  BounceEaseOut = 26,    // rebounds at the end, like a dropped ball
  BounceEaseInOut = 27,  // rebounds at both ends
};

class TweenMath {
 public:
  // The overshoot `GetValue` gives the back curves.
  static constexpr float kBackOvershoot = 1.70158f;

  // The curve `etm` at `t` of `d`, the back curves with the overshoot above; 0 for a code outside
  // 0 to 27.
  static float GetValue(ENUM_TWEEN_MATH etm, float t, float d);

  static float Linear(float t, float d);
  static float QuadEaseIn(float t, float d);
  static float QuadEaseOut(float t, float d);
  static float QuadEaseInOut(float t, float d);
  static float CubicEaseIn(float t, float d);
  static float CubicEaseOut(float t, float d);
  static float CubicEaseInOut(float t, float d);
  static float QuartEaseIn(float t, float d);
  static float QuartEaseOut(float t, float d);
  static float QuartEaseInOut(float t, float d);
  static float QuintEaseIn(float t, float d);
  static float QuintEaseOut(float t, float d);
  static float QuintEaseInOut(float t, float d);
  static float SineEaseIn(float t, float d);
  static float SineEaseOut(float t, float d);
  static float SineEaseInOut(float t, float d);
  static float ExpoEaseIn(float t, float d);
  static float ExpoEaseOut(float t, float d);
  static float ExpoEaseInOut(float t, float d);
  static float CircEaseIn(float t, float d);
  static float CircEaseOut(float t, float d);
  static float CircEaseInOut(float t, float d);
  // `s` is the overshoot (1.70158 pulls back by about a tenth).
  static float BackEaseIn(float t, float d, float s);
  static float BackEaseOut(float t, float d, float s);
  static float BackEaseInOut(float t, float d, float s);
  static float BounceEaseIn(float t, float d);
  static float BounceEaseOut(float t, float d);
  static float BounceEaseInOut(float t, float d);

  // The point at `t` of the Bézier curve with the control points `vector3s` (De Casteljau). No
  // points: the zero vector; one point: that point. `cacheVec` is the scratch space when it has
  // as many entries as there are points, which keeps the call free of allocation; otherwise the
  // call allocates its own (and leaves `cacheVec` alone).
  static engine::Vector3 CalculateMulPowerBezierPoint(float t, std::span<const engine::Vector3> vector3s,
                                                      std::span<engine::Vector3> cacheVec);

 private:
  // p0 + (p1 − p0) × t per component; t is not clamped.
  static engine::Vector3 CalculateLineBezierPoint(float t, const engine::Vector3& p0, const engine::Vector3& p1);
};

}  // namespace tevo
