// One tween pass with 1,000 running tweens: the cost of the tween step of `UtilityAOT::OnUpdate`
// and the heap allocations it makes (the counter "allocs_per_frame"; a steady frame should make
// none). Goal: under 50 µs per pass.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "config/UtilityAOT.h"
#include "engine/GameObject.h"
#include "engine/ui/Widgets.h"
#include "support/BenchSupport.h"
#include "ui/TweenDataScale.h"
#include "ui/TweenMath.h"

namespace {

using tevo::UtilityAOT;
using tevo::engine::GameObject;
using tevo::engine::Vector3;

constexpr int kTweens = 1'000;
constexpr int kCurves = 28;
constexpr float kLong = 1e6f;  // far beyond any measurement: these never finish

// Creates one object per tween and lets `start` put the tween on the list.
template <class Start>
std::vector<GameObject*> StartTweens(Start start) {
  std::vector<GameObject*> targets;
  targets.reserve(kTweens);
  for (int i = 0; i < kTweens; ++i) {
    GameObject& go = GameObject::Create("tween" + std::to_string(i));
    tevo::engine::RectTransform::Of(go);
    targets.push_back(&go);
    start(i, go);
  }
  return targets;
}

void MeasurePasses(benchmark::State& state, const std::vector<GameObject*>& targets) {
  UtilityAOT::OnUpdate();  // a first pass outside the measurement
  const int64_t allocationsBefore = tevo::bench::AllocationCount();
  for (auto _ : state) {
    UtilityAOT::OnUpdate();
  }
  const int64_t allocations = tevo::bench::AllocationCount() - allocationsBefore;
  if (UtilityAOT::tweens().size() != static_cast<size_t>(kTweens)) state.SkipWithError("the tween set changed size");
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  for (GameObject* go : targets) UtilityAOT::EndTween(go, false);
}

// 1,000 plain scale tweens, the curves taken in turn.
void BM_TweenPassScale(benchmark::State& state) {
  tevo::bench::BenchEngine bench;
  bench.engine().Step();  // sets the frame time the tweens advance by; it stays the same
  const auto targets = StartTweens([](int i, GameObject& go) {
    UtilityAOT::TweenScale(&go, Vector3{1, 1, 1}, Vector3{2, 2, 2}, kLong, [] {}, i % kCurves, 0);
  });
  MeasurePasses(state, targets);
}

// 500 back-and-forth scale tweens turning every few frames, and 500 opacity fades.
void BM_TweenPassBackAndForthAndFades(benchmark::State& state) {
  tevo::bench::BenchEngine bench;
  bench.engine().Step();
  const auto targets = StartTweens([](int i, GameObject& go) {
    if (i % 2 == 0) {
      UtilityAOT::AddTween(std::make_shared<tevo::TweenDataScale>(&go, Vector3{1, 1, 1}, Vector3{1.2f, 1.2f, 1.2f},
                                                                  0.1f, nullptr, true,
                                                                  static_cast<tevo::ENUM_TWEEN_MATH>(i % kCurves), 0));
    } else {
      UtilityAOT::TweenCanvasGroup(&go, 0, kLong, [] {});
    }
  });
  MeasurePasses(state, targets);
}

BENCHMARK(BM_TweenPassScale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TweenPassBackAndForthAndFades)->Unit(benchmark::kMicrosecond);

}  // namespace
