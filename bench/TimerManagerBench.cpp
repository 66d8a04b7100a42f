// One timer tick with 10,000 live timers: the cost of `TimerManager::OnUpdate` and the heap
// allocations it makes (the counter "allocs_per_tick"; a steady tick should make none).

#include <benchmark/benchmark.h>

#include <string>

#include "services/TimerManager.h"
#include "support/BenchSupport.h"

namespace {

constexpr int kTimers = 10'000;
constexpr float kLong = 1e9f;  // far beyond any measurement: these never come due

// Fills the manager with kTimers timers: one in every `firingEvery` repeats with a period below
// the frame time, so it runs and is re-armed on every tick; the rest alternate between long
// one-shots and long repeating timers.
void FillTimers(int firingEvery, int64_t* runs) {
  auto& manager = tevo::TimerManager::instance();
  manager.Clear();
  for (int i = 0; i < kTimers; ++i) {
    if (firingEvery > 0 && i % firingEvery == 0) {
      manager.AddTimer(1e-6f, [runs] { ++*runs; }, true, -1);
    } else {
      manager.AddTimerByName(kLong, [runs] { ++*runs; }, "t" + std::to_string(i % 100), i % 2 == 0, -1);
    }
  }
}

void MeasureTicks(benchmark::State& state, int firingEvery) {
  tevo::bench::BenchEngine bench;
  bench.engine().Step();  // sets the frame time the timers count down by; it stays the same
  int64_t runs = 0;
  FillTimers(firingEvery, &runs);
  auto& manager = tevo::TimerManager::instance();
  manager.OnUpdate();  // a first tick outside the measurement

  const int64_t allocationsBefore = tevo::bench::AllocationCount();
  for (auto _ : state) {
    manager.OnUpdate();
  }
  const int64_t allocations = tevo::bench::AllocationCount() - allocationsBefore;

  if (manager.timers().size() != static_cast<size_t>(kTimers)) state.SkipWithError("the timer set changed size");
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.counters["runs_per_tick"] =
      benchmark::Counter(static_cast<double>(runs) / static_cast<double>(state.iterations() + 1));
  manager.Clear();
}

// None of the 10,000 comes due: the cost of counting them all down.
void BM_OnUpdateNoneDue(benchmark::State& state) { MeasureTicks(state, 0); }
// One in ten (1,000 timers) runs every tick and is re-armed by its loop.
void BM_OnUpdateTenthRepeatingEveryTick(benchmark::State& state) { MeasureTicks(state, 10); }

BENCHMARK(BM_OnUpdateNoneDue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnUpdateTenthRepeatingEveryTick)->Unit(benchmark::kMicrosecond);

}  // namespace
