// One idle frame of the sample boot scene, after start-up has settled: the whole frame loop with
// `Main` ticking the launcher state and the timers. The counter "allocs_per_frame" must be 0.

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

}  // namespace
