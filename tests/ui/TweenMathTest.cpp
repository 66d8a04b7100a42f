/*
 * Checks the easing curves and the Bezier evaluation of TweenMath against formulas worked out
 * separately in double precision. A table pairs each curve's code with its function and its
 * reference, and two tests walk that table, one at both ends of the curves and one at inner
 * points. Both ask for a value twice, through `GetValue` with the code and from the function
 * itself, so a wrong dispatch can be told from a wrong formula. The other tests cover the
 * overshoot of the back curves, codes that name no curve, and Bezier points with and without
 * scratch space.
 */
#include "ui/TweenMath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace tevo {
namespace {

using engine::Vector3;
using E = ENUM_TWEEN_MATH;

// The curves written again from their formulas, in double precision and in terms of the progress
// x = t / d, as the test's own reference. The back curves take their overshoot.
constexpr double kPi = 3.14159265358979323846;

double InOut(double x, double (*firstHalf)(double a), double (*secondHalf)(double b)) {
  const double a = 2 * x;
  // x = 0.5 gives a = 1 and belongs to the second half; for the cubic that is 0.5 * (-1 + 2) =
  // 0.5.
  return a < 1 ? 0.5 * firstHalf(a) : 0.5 * secondHalf(a - 2);
}

// Four parabolas of equal steepness that meet at the value 1. k is 2.75 squared, so the first arc
// reaches 1 at x = 1 / 2.75, and the constants added to the later arcs are their lowest points. At
// x = 2 / 2.75 the second arc gives 7.5625 * (0.5 / 2.75)^2 + 0.75 = 1 and the third starts from
// the same 1, so there is no jump.
double BounceOut(double x) {
  const double k = 7.5625;
  if (x < 1 / 2.75) return k * x * x;
  if (x < 2 / 2.75) return k * std::pow(x - 1.5 / 2.75, 2) + 0.75;
  if (x < 2.5 / 2.75) return k * std::pow(x - 2.25 / 2.75, 2) + 0.9375;
  return k * std::pow(x - 2.625 / 2.75, 2) + 0.984375;
}

// Negative while x < s / (s + 1), which for s = 1.70158 lasts until about x = 0.63; at x = 1 the
// value is 1 for any s.
double BackIn(double x, double s) { return x * x * ((s + 1) * x - s); }
// The mirror image of `BackIn`, 1 - BackIn(1 - x), so with a positive s it rises above 1 before it
// settles there.
double BackOut(double x, double s) {
  const double y = x - 1;
  return y * y * ((s + 1) * y + s) + 1;
}
double BackInOut(double x, double s) {
  // The in-out form widens the overshoot for both halves: 1.70158 becomes about 2.595. At x = 0.5
  // p cancels out and the value is 0.5.
  const double p = s * 1.525;
  const double a = 2 * x;
  if (a < 1) return 0.5 * a * a * ((p + 1) * a - p);
  const double b = a - 2;
  return 0.5 * (b * b * ((p + 1) * b + p) + 2);
}

// The back references use this value while the wrappers below hand `TweenMath::kBackOvershoot` to
// the curves; the two must agree, or the back rows of the table stop matching.
constexpr double kS = 1.70158;

// Each curve's code, its own function (the back curves with the overshoot `GetValue` uses) and
// its reference.
struct Reference {
  E etm;
  float (*curve)(float t, float d);
  double (*value)(double x);
};

// The back curves take a third argument. These wrappers fix it so that their addresses fit
// `Reference::curve`.
float BackEaseIn(float t, float d) { return TweenMath::BackEaseIn(t, d, TweenMath::kBackOvershoot); }
float BackEaseOut(float t, float d) { return TweenMath::BackEaseOut(t, d, TweenMath::kBackOvershoot); }
float BackEaseInOut(float t, float d) { return TweenMath::BackEaseInOut(t, d, TweenMath::kBackOvershoot); }

// A new curve needs a row here and a new row count in the first test.
const Reference kReferences[] = {
    {E::Linear, &TweenMath::Linear, [](double x) { return x; }},
    {E::QuadEaseIn, &TweenMath::QuadEaseIn, [](double x) { return x * x; }},
    {E::QuadEaseOut, &TweenMath::QuadEaseOut, [](double x) { return -x * (x - 2); }},
    {E::QuadEaseInOut, &TweenMath::QuadEaseInOut, [](double x) { return InOut(x, [](double a) { return a * a; }, [](double b) { return -((b + 1) * (b - 1) - 1); }); }},
    {E::CubicEaseIn, &TweenMath::CubicEaseIn, [](double x) { return x * x * x; }},
    {E::CubicEaseOut, &TweenMath::CubicEaseOut, [](double x) { return std::pow(x - 1, 3) + 1; }},
    {E::CubicEaseInOut, &TweenMath::CubicEaseInOut, [](double x) { return InOut(x, [](double a) { return a * a * a; }, [](double b) { return b * b * b + 2; }); }},
    {E::QuartEaseIn, &TweenMath::QuartEaseIn, [](double x) { return std::pow(x, 4); }},
    {E::QuartEaseOut, &TweenMath::QuartEaseOut, [](double x) { return -(std::pow(x - 1, 4) - 1); }},
    {E::QuartEaseInOut, &TweenMath::QuartEaseInOut, [](double x) { return InOut(x, [](double a) { return std::pow(a, 4); }, [](double b) { return -(std::pow(b, 4) - 2); }); }},
    {E::QuintEaseIn, &TweenMath::QuintEaseIn, [](double x) { return std::pow(x, 5); }},
    {E::QuintEaseOut, &TweenMath::QuintEaseOut, [](double x) { return std::pow(x - 1, 5) + 1; }},
    {E::QuintEaseInOut, &TweenMath::QuintEaseInOut, [](double x) { return InOut(x, [](double a) { return std::pow(a, 5); }, [](double b) { return std::pow(b, 5) + 2; }); }},
    {E::SineEaseIn, &TweenMath::SineEaseIn, [](double x) { return 1 - std::cos(x * kPi / 2); }},
    {E::SineEaseOut, &TweenMath::SineEaseOut, [](double x) { return std::sin(x * kPi / 2); }},
    {E::SineEaseInOut, &TweenMath::SineEaseInOut, [](double x) { return -0.5 * (std::cos(kPi * x) - 1); }},
    {E::ExpoEaseIn, &TweenMath::ExpoEaseIn, [](double x) { return x == 0 ? 0 : std::pow(2, 10 * (x - 1)); }},
    {E::ExpoEaseOut, &TweenMath::ExpoEaseOut, [](double x) { return x == 1 ? 1 : 1 - std::pow(2, -10 * x); }},
    {E::ExpoEaseInOut, &TweenMath::ExpoEaseInOut, [](double x) {
       // The power formula does not meet the ends: at x = 0 it would give 0.5 * 2^-10, about
       // 0.0005, so both ends are set by hand.
       if (x == 0 || x == 1) return x;
       return InOut(x, [](double a) { return std::pow(2, 10 * (a - 1)); }, [](double b) { return 2 - std::pow(2, -10 * (b + 1)); });
     }},
    {E::CircEaseIn, &TweenMath::CircEaseIn, [](double x) { return 1 - std::sqrt(1 - x * x); }},
    {E::CircEaseOut, &TweenMath::CircEaseOut, [](double x) { return std::sqrt(1 - (x - 1) * (x - 1)); }},
    {E::CircEaseInOut, &TweenMath::CircEaseInOut, [](double x) { return InOut(x, [](double a) { return 1 - std::sqrt(1 - a * a); }, [](double b) { return std::sqrt(1 - b * b) + 1; }); }},
    {E::BackEaseIn, &BackEaseIn, [](double x) { return BackIn(x, kS); }},
    {E::BackEaseOut, &BackEaseOut, [](double x) { return BackOut(x, kS); }},
    {E::BackEaseInOut, &BackEaseInOut, [](double x) { return BackInOut(x, kS); }},
    {E::BounceEaseIn, &TweenMath::BounceEaseIn, [](double x) { return 1 - BounceOut(1 - x); }},
    {E::BounceEaseOut, &TweenMath::BounceEaseOut, [](double x) { return BounceOut(x); }},
    {E::BounceEaseInOut, &TweenMath::BounceEaseInOut, [](double x) { return x < 0.5 ? 0.5 * (1 - BounceOut(1 - 2 * x)) : 0.5 * (BounceOut(2 * x - 1) + 1); }},
};

bool IsExpo(E etm) { return etm == E::ExpoEaseIn || etm == E::ExpoEaseOut || etm == E::ExpoEaseInOut; }

constexpr double kTolerance = 1e-5;  // a few float rounding steps on values near 1

TEST(TweenMath, EveryCurveStartsAtZeroAndEndsAtOneTheExponentialOnesExactly) {
  // Guards the loops: a curve dropped from the table would otherwise go untested without a
  // failure.
  ASSERT_EQ(std::size(kReferences), 28u);
  for (const Reference& curve : kReferences) {
    SCOPED_TRACE(static_cast<int>(curve.etm));
    for (const float d : {0.35f, 1.0f, 2.0f}) {
      for (const float value : {TweenMath::GetValue(curve.etm, 0, d), curve.curve(0, d)}) {
        // The bare power formula misses the ends by 2^-10 or half of that, so the exponential
        // curves need their ends as special cases, and those are compared without a tolerance.
        if (IsExpo(curve.etm)) {
          EXPECT_EQ(value, 0.0f);
        }
        EXPECT_NEAR(value, 0.0, 1e-6);
      }
      for (const float value : {TweenMath::GetValue(curve.etm, d, d), curve.curve(d, d)}) {
        if (IsExpo(curve.etm)) {
          EXPECT_EQ(value, 1.0f);
        }
        EXPECT_NEAR(value, 1.0, 1e-6);
      }
    }
  }
}

// Inner points on both halves of the in-out curves, on every branch of the bounce, and at odd
// durations, against the double-precision reference.
TEST(TweenMath, InnerPointsMatchTheReferenceThroughGetValueAndTheCurveItself) {
  const float durations[] = {1.0f, 2.0f, 0.7f};
  // 0.3636 lies just under the first joint of the bounce, 1 / 2.75 = 0.363636..., and 0.49, 0.5
  // and 0.51 surround the joint of the in-out curves.
  const double progress[] = {0.01, 0.1, 0.2, 0.3, 0.3636, 0.4, 0.49, 0.5, 0.51, 0.6, 0.75, 0.8, 0.85, 0.9, 0.95, 0.99};
  for (const Reference& curve : kReferences) {
    for (const float d : durations) {
      for (const double x : progress) {
        const float t = static_cast<float>(x) * d;
        // Uses the progress that the float t really stands for. The rounding in t = x * d then
        // affects both sides alike and does not count against the curve.
        const double expected = curve.value(static_cast<double>(t) / d);
        SCOPED_TRACE(testing::Message() << "curve " << static_cast<int>(curve.etm) << ", t " << t << ", d " << d);
        EXPECT_NEAR(TweenMath::GetValue(curve.etm, t, d), expected, kTolerance);
        EXPECT_NEAR(curve.curve(t, d), expected, kTolerance);
      }
    }
  }
}

TEST(TweenMath, BackCurvesTakeTheirOvershootAndGoBeyondTheRange) {
  for (const double s : {0.5, 1.70158, 3.0}) {
    for (const double x : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      const auto t = static_cast<float>(x);
      const auto sf = static_cast<float>(s);
      // With a duration of 1, t is the progress itself. The reference gets the same float t.
      EXPECT_NEAR(TweenMath::BackEaseIn(t, 1, sf), BackIn(t, s), kTolerance);
      EXPECT_NEAR(TweenMath::BackEaseOut(t, 1, sf), BackOut(t, s), kTolerance);
      EXPECT_NEAR(TweenMath::BackEaseInOut(t, 1, sf), BackInOut(t, s), kTolerance);
    }
  }
  // Starting from 0 is enough, because the dip lies below it. BackEaseIn is lowest near x = 0.42,
  // which t = 42 of 100 hits closely, and BackEaseOut is highest at the mirrored place.
  float lowest = 0;
  float highest = 0;
  for (int i = 0; i <= 100; ++i) {
    lowest = std::min(lowest, TweenMath::GetValue(E::BackEaseIn, static_cast<float>(i), 100));
    highest = std::max(highest, TweenMath::GetValue(E::BackEaseOut, static_cast<float>(i), 100));
  }
  EXPECT_NEAR(lowest, -0.1, 0.001);
  EXPECT_NEAR(highest, 1.1, 0.001);
}

TEST(TweenMath, GetValueOutsideTheCodesGivesZero) {
  for (const int32_t code : {-1, 28, 29, 1000, INT_MIN, INT_MAX}) {
    // Halfway, none of the references in the table is 0 (QuintEaseIn gives 0.03125), so a 0 here
    // shows that no curve was evaluated.
    EXPECT_EQ(TweenMath::GetValue(static_cast<E>(code), 0.5f, 1), 0.0f) << code;
  }
}

TEST(TweenMath, BezierPointFollowsDeCasteljau) {
  const std::vector<Vector3> line = {{0, 0, 0}, {4, 8, -4}};
  const std::vector<Vector3> arc = {{0, 0, 0}, {1, 2, 0}, {2, 0, 0}};
  struct Case {
    const char* name;
    // Points at the vectors declared around this struct, which have to outlive the cases.
    const std::vector<Vector3>* points;
    float t;
    Vector3 expected;
  };
  const std::vector<Vector3> none;
  const std::vector<Vector3> one = {{3, -1, 2}};
  // At t = 0.5 the first round gives (0, 1.5, 0), (1.5, 3, 0), (3, 1.5, 3), the second (0.75,
  // 2.25, 0), (2.25, 2.25, 1.5), and the last (1.5, 2.25, 0.75).
  const std::vector<Vector3> cubic = {{0, 0, 0}, {0, 3, 0}, {3, 3, 0}, {3, 0, 6}};
  const Case cases[] = {
      {"no points", &none, 0.5f, {0, 0, 0}},
      {"one point", &one, 0.7f, {3, -1, 2}},
      {"two points: the line", &line, 0.25f, {1, 2, -1}},
      {"the line is not clamped", &line, 1.5f, {6, 12, -6}},
      {"three points", &arc, 0.5f, {1, 1, 0}},
      {"four points", &cubic, 0.5f, {1.5f, 2.25f, 0.75f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without scratch space, with scratch of the wrong length (left alone), and with scratch of
    // the right length (used).
    std::vector<Vector3> wrong(c.points->size() + 1, Vector3{9, 9, 9});
    // The filler 9 occurs in no expected point, so a write into the scratch space can be seen.
    std::vector<Vector3> right(c.points->size(), Vector3{9, 9, 9});
    EXPECT_EQ(TweenMath::CalculateMulPowerBezierPoint(c.t, *c.points, {}), c.expected);
    EXPECT_EQ(TweenMath::CalculateMulPowerBezierPoint(c.t, *c.points, wrong), c.expected);
    EXPECT_EQ(wrong, std::vector<Vector3>(c.points->size() + 1, Vector3{9, 9, 9}));
    EXPECT_EQ(TweenMath::CalculateMulPowerBezierPoint(c.t, *c.points, right), c.expected);
    // With no points there is no element 0 to look at. From two points on, the reduction runs
    // inside the scratch space and leaves its result in the first element.
    if (c.points->size() >= 2) {
      EXPECT_EQ(right[0], c.expected);
    }
  }
}

}  // namespace
}  // namespace tevo
