/*
 * Easing curves as stateless arithmetic: each turns elapsed time `t` and duration `d` into a
 * progress value, mostly by forming `t / d` first. `GetValue` picks a curve through a constant
 * table indexed by the enum's number, while callers that know their curve can call it directly.
 * The back curves share three file-local helpers, so the table's fixed overshoot and a caller's
 * own run through the same formula. The in-out curves join two half-size pieces at the midpoint.
 * The Bézier helpers are separate and work on points.
 */
#include "ui/TweenMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tevo {
namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

// The back curves with their overshoot `s` and `s1` = s + 1 given apart, so that `GetValue` can
// pass the stored constants of its fixed overshoot.
float BackIn(float t, float d, float s1, float s) {
  // With x = 0.5 and the stored constants this gives 0.25 × (1.35079 − 1.70158) ≈ −0.088, the pull
  // below 0. Because `s1` is `s` + 1, x = 1 gives exactly the end value 1, so the two must be
  // changed together.
  const float x = t / d;
  return x * x * (s1 * x - s);
}

float BackOut(float t, float d, float s1, float s) {
  // y runs from −1 to 0, which turns the ease-in shape round: at y = −1 the bracket is −s1 + s =
  // −1, so the result starts at 0, and at y = 0 it ends at 1.
  const float y = t / d - 1;
  return y * y * (s1 * y + s) + 1;
}

// `s` here is the in-out overshoot, the plain one × 1.525.
float BackInOut(float t, float d, float s1, float s) {
  // a runs from 0 to 2 over the whole duration. Below 1 it drives a half-height ease-in; from 1
  // on, subtracting 2 gives −1 to 0 for a half-height ease-out. Both pieces give 0.5 at the
  // midpoint, so there is no jump.
  float a = t / (d * 0.5f);
  if (a < 1) return 0.5f * (a * a * (s1 * a - s));
  a -= 2;
  return 0.5f * (a * a * (s1 * a + s) + 2);
}

constexpr float kInOutOvershoot = 2.5949094f;  // 1.70158 × 1.525

using Curve = float (*)(float t, float d);

// Every curve by its code: `GetValue` is one look-up in this table. The back entries fix their
// overshoot at `TweenMath::kBackOvershoot`.
constexpr std::array<Curve, 28> kCurves = {
    &TweenMath::Linear,
    &TweenMath::QuadEaseIn,
    &TweenMath::QuadEaseOut,
    &TweenMath::QuadEaseInOut,
    &TweenMath::CubicEaseIn,
    &TweenMath::CubicEaseOut,
    &TweenMath::CubicEaseInOut,
    &TweenMath::QuartEaseIn,
    &TweenMath::QuartEaseOut,
    &TweenMath::QuartEaseInOut,
    &TweenMath::QuintEaseIn,
    &TweenMath::QuintEaseOut,
    &TweenMath::QuintEaseInOut,
    &TweenMath::SineEaseIn,
    &TweenMath::SineEaseOut,
    &TweenMath::SineEaseInOut,
    &TweenMath::ExpoEaseIn,
    &TweenMath::ExpoEaseOut,
    &TweenMath::ExpoEaseInOut,
    &TweenMath::CircEaseIn,
    &TweenMath::CircEaseOut,
    &TweenMath::CircEaseInOut,
    [](float t, float d) { return BackIn(t, d, 2.70158f, 1.70158f); },
    [](float t, float d) { return BackOut(t, d, 2.70158f, 1.70158f); },
    [](float t, float d) { return BackInOut(t, d, kInOutOvershoot + 1, kInOutOvershoot); },
    &TweenMath::BounceEaseIn,
    &TweenMath::BounceEaseOut,
    &TweenMath::BounceEaseInOut,
};
// The enum's number is the table index, so a new curve needs its entry at the same position. This
// check catches a missing or surplus entry, but not two entries in the wrong order.
static_assert(static_cast<size_t>(ENUM_TWEEN_MATH::BounceEaseInOut) + 1 == kCurves.size(),
              "one table entry per curve code");

}  // namespace

float TweenMath::GetValue(ENUM_TWEEN_MATH etm, float t, float d) {
  const auto code = static_cast<int32_t>(etm);
  // The enum can hold integers outside its named values, so the range is tested before the table
  // is indexed.
  if (code < 0 || static_cast<size_t>(code) >= kCurves.size()) return 0;
  return kCurves[static_cast<size_t>(code)](t, d);
}

float TweenMath::Linear(float t, float d) { return t / d; }

float TweenMath::QuadEaseIn(float t, float d) {
  const float x = t / d;
  return x * x;
}

float TweenMath::QuadEaseOut(float t, float d) {
  const float x = t / d;
  // The same as 1 − (1 − x)²: halfway through the time the result is already 0.75.
  return -x * (x - 2);
}

float TweenMath::QuadEaseInOut(float t, float d) {
  float a = t / (d * 0.5f);
  if (a < 1) return 0.5f * a * a;
  a -= 1;
  // Here a has been moved to 0 to 1: a = 0 gives 0.5, where the first half stopped, and a = 1
  // gives 1.
  return -0.5f * (a * (a - 2) - 1);
}

float TweenMath::CubicEaseIn(float t, float d) {
  const float x = t / d;
  return x * x * x;
}

float TweenMath::CubicEaseOut(float t, float d) {
  const float y = t / d - 1;
  return y * y * y + 1;
}

float TweenMath::CubicEaseInOut(float t, float d) {
  float a = t / (d * 0.5f);
  if (a < 1) return 0.5f * a * a * a;
  // Moves a to −1 to 0 for the second half. At a = −1 the next line gives 0.5 × (−1 + 2) = 0.5,
  // which meets the first half.
  a -= 2;
  return 0.5f * (a * a * a + 2);
}

float TweenMath::QuartEaseIn(float t, float d) {
  const float x = t / d;
  return x * x * x * x;
}

float TweenMath::QuartEaseOut(float t, float d) {
  const float y = t / d - 1;
  // An even power loses the sign of y, so it is subtracted from 1 here, where the cubic and
  // quintic versions add it. Halfway, y = −0.5 gives 1 − 0.0625 = 0.9375.
  return -(y * y * y * y - 1);
}

float TweenMath::QuartEaseInOut(float t, float d) {
  float a = t / (d * 0.5f);
  if (a < 1) return 0.5f * a * a * a * a;
  a -= 2;
  return -0.5f * (a * a * a * a - 2);
}

float TweenMath::QuintEaseIn(float t, float d) {
  const float x = t / d;
  return x * x * x * x * x;
}

float TweenMath::QuintEaseOut(float t, float d) {
  const float y = t / d - 1;
  return y * y * y * y * y + 1;
}

float TweenMath::QuintEaseInOut(float t, float d) {
  float a = t / (d * 0.5f);
  if (a < 1) return 0.5f * a * a * a * a * a;
  a -= 2;
  return 0.5f * (a * a * a * a * a + 2);
}

float TweenMath::SineEaseIn(float t, float d) { return 1 - std::cos(t / d * kHalfPi); }

float TweenMath::SineEaseOut(float t, float d) { return std::sin(t / d * kHalfPi); }

float TweenMath::SineEaseInOut(float t, float d) { return -0.5f * (std::cos(t * kPi / d) - 1); }

// The power alone gives 2⁻¹⁰, about 0.001, at t = 0, so the start is set to an exact 0.
float TweenMath::ExpoEaseIn(float t, float d) { return t == 0 ? 0.0f : std::exp2(10 * (t / d - 1)); }

// Without the test the curve would end at 1 − 2⁻¹⁰, just short of its target. The comparison is
// exact, so a caller wanting 1 must pass `d` itself as `t`.
float TweenMath::ExpoEaseOut(float t, float d) { return t == d ? 1.0f : 1 - std::exp2(-10 * t / d); }

float TweenMath::ExpoEaseInOut(float t, float d) {
  // Both ends are fixed exactly for the same reason as in the one-sided curves; in the middle, a =
  // 1 gives 0.5 from either formula.
  if (t == 0) return 0;
  if (t == d) return 1;
  const float a = t / (d * 0.5f);
  if (a < 1) return 0.5f * std::exp2(10 * (a - 1));
  return 0.5f * (2 - std::exp2(-10 * (a - 1)));
}

float TweenMath::CircEaseIn(float t, float d) {
  const float x = t / d;
  // `t` must not exceed `d`: past it the root's argument is negative and the result is NaN.
  return -(std::sqrt(1 - x * x) - 1);
}

float TweenMath::CircEaseOut(float t, float d) {
  const float y = t / d - 1;
  return std::sqrt(1 - y * y);
}

float TweenMath::CircEaseInOut(float t, float d) {
  float a = t / (d * 0.5f);
  if (a < 1) return -0.5f * (std::sqrt(1 - a * a) - 1);
  a -= 2;
  return 0.5f * (std::sqrt(1 - a * a) + 1);
}

float TweenMath::BackEaseIn(float t, float d, float s) { return BackIn(t, d, s + 1, s); }

float TweenMath::BackEaseOut(float t, float d, float s) { return BackOut(t, d, s + 1, s); }

float TweenMath::BackEaseInOut(float t, float d, float s) {
  const float inOut = s * 1.525f;
  return BackInOut(t, d, inOut + 1, inOut);
}

// The ease-out curve read backwards in time and upside down, so the small rebounds come first.
float TweenMath::BounceEaseIn(float t, float d) { return 1 - BounceEaseOut(d - t, d); }

float TweenMath::BounceEaseOut(float t, float d) {
  // k is 2.75², which makes the first parabola reach 1 at x = 1 / 2.75. The later arcs are centred
  // on 1.5, 2.25 and 2.625 over 2.75, with low points 0.75, 0.9375 and 0.984375. Each offset is
  // chosen so that its arc touches 1 at both edges: for the second, k × (0.5 / 2.75)² + 0.75 = 1.
  // Changing one number alone breaks the joins.
  constexpr float k = 7.5625f;
  const float x = t / d;
  if (x < 1.0f / 2.75f) return k * x * x;
  if (x < 2.0f / 2.75f) {
    const float y = x - 1.5f / 2.75f;
    return k * y * y + 0.75f;
  }
  if (x < 2.5f / 2.75f) {
    const float y = x - 2.25f / 2.75f;
    return k * y * y + 0.9375f;
  }
  const float y = x - 2.625f / 2.75f;
  return k * y * y + 0.984375f;
}

float TweenMath::BounceEaseInOut(float t, float d) {
  // Each half runs a whole bounce curve at double speed and half height. At t = d / 2 the second
  // formula gives 0.5 × (0 + 1) = 0.5, where the first one ends.
  if (t < d * 0.5f) return 0.5f * (1 - BounceEaseOut(d - 2 * t, d));
  return 0.5f * (BounceEaseOut(2 * t - d, d) + 1);
}

engine::Vector3 TweenMath::CalculateLineBezierPoint(float t, const engine::Vector3& p0, const engine::Vector3& p1) {
  return {p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t, p0.z + (p1.z - p0.z) * t};
}

engine::Vector3 TweenMath::CalculateMulPowerBezierPoint(float t, std::span<const engine::Vector3> vector3s,
                                                        std::span<engine::Vector3> cacheVec) {
  // An empty list has no point to give; it reads as a missing one.
  if (vector3s.empty()) return {};
  if (vector3s.size() == 1) return vector3s[0];
  std::vector<engine::Vector3> own;
  std::span<engine::Vector3> scratch = cacheVec;
  // The sizes must match exactly; a larger buffer is not used either. The points are copied in
  // both cases because the reduction below overwrites its input.
  if (scratch.size() != vector3s.size()) {
    own.assign(vector3s.begin(), vector3s.end());
    scratch = own;
  } else {
    std::copy(vector3s.begin(), vector3s.end(), scratch.begin());
  }
  // Each pass replaces neighbours by the point between them and leaves one point fewer. For x
  // values 0, 1, 0 at t = 0.5 the passes give 0.5, 0.5 and then 0.5. Going upwards in j matters:
  // entry j + 1 must still hold the previous level's value when j is written.
  for (size_t level = vector3s.size() - 1; level >= 1; --level) {
    for (size_t j = 0; j < level; ++j) scratch[j] = CalculateLineBezierPoint(t, scratch[j], scratch[j + 1]);
  }
  return scratch[0];
}

}  // namespace tevo
