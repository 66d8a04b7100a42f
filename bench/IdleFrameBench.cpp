// One idle frame of the sample boot scene, after start-up has settled: the whole frame loop with
// `Main` ticking the launcher state and the timers, once without and once with the interface
// renderer (which redraws when the dots move, every 0.3 s). The counter "allocs_per_frame" must
// be 0 for both.

#include <benchmark/benchmark.h>

#include <string>

#include "boot/LayerComponents.h"
#include "support/BenchSupport.h"

namespace {

const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";

void BM_IdleBootFrame(benchmark::State& state) {
  tevo::RegisterLayerComponents();
  tevo::bench::BenchEngine bench(kSamples + "/scene.json",
                                 tevo::engine::BuildSettings::LoadFromFile(kSamples + "/settings.json"));
  for (int i = 0; i < 10; ++i) bench.engine().Step();  // start-up, then a few steady frames

  const int64_t before = tevo::bench::AllocationCount();
  for (auto _ : state) bench.engine().Step();
  const int64_t allocations = tevo::bench::AllocationCount() - before;
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_IdleBootFrame)->Unit(benchmark::kMicrosecond);

void BM_IdleBootFrameDrawn(benchmark::State& state) {
  tevo::RegisterLayerComponents();
  tevo::bench::BenchEngine bench(kSamples + "/scene.json",
                                 tevo::engine::BuildSettings::LoadFromFile(kSamples + "/settings.json"), nullptr,
                                 true);
  // Start-up, then a few cycles of the dot animation, so that every text it shows has been drawn.
  for (int i = 0; i < 600; ++i) bench.engine().Step();

  const int64_t before = tevo::bench::AllocationCount();
  for (auto _ : state) bench.engine().Step();
  const int64_t allocations = tevo::bench::AllocationCount() - before;
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_IdleBootFrameDrawn)->Unit(benchmark::kMicrosecond);

}  // namespace
