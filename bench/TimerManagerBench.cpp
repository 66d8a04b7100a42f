// One timer tick with 10,000 live timers: the cost of `TimerManager::OnUpdate` and the heap
// allocations it makes (the counter "allocs_per_tick"; a steady tick should make none).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "engine/Engine.h"
#include "services/TimerManager.h"

namespace {

std::atomic<int64_t> g_allocations{0};

void* CountedAllocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every heap allocation of the process goes through these, so a tick's allocations can be counted.
void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kTimers = 10'000;
constexpr float kLong = 1e9f;  // far beyond any measurement: these never come due

// A running engine on the virtual clock, in a data folder of its own that is removed at the end.
class BenchEngine {
 public:
  BenchEngine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tevo-timer-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_folder = pattern;
    tevo::engine::EngineOptions options;
    options.dataPath = m_folder / "data";
    options.packagePath = m_folder / "package";
    options.virtualClock = true;
    options.frameTime = 1.0f / 60.0f;
    options.randomSeed = 1;
    m_engine = std::make_unique<tevo::engine::Engine>(options);
    // One frame, so that the frame time the timers count down by is set; it stays the same.
    m_engine->Step();
  }
  ~BenchEngine() {
    tevo::TimerManager::instance().Clear();
    m_engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

 private:
  std::filesystem::path m_folder;
  std::unique_ptr<tevo::engine::Engine> m_engine;
};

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
  BenchEngine engine;
  int64_t runs = 0;
  FillTimers(firingEvery, &runs);
  auto& manager = tevo::TimerManager::instance();
  manager.OnUpdate();  // a first tick outside the measurement

  const int64_t allocationsBefore = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    manager.OnUpdate();
  }
  const int64_t allocations = g_allocations.load(std::memory_order_relaxed) - allocationsBefore;

  if (manager.timers().size() != static_cast<size_t>(kTimers)) state.SkipWithError("the timer set changed size");
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.counters["runs_per_tick"] =
      benchmark::Counter(static_cast<double>(runs) / static_cast<double>(state.iterations() + 1));
}

// None of the 10,000 comes due: the cost of counting them all down.
void BM_OnUpdateNoneDue(benchmark::State& state) { MeasureTicks(state, 0); }
// One in ten (1,000 timers) runs every tick and is re-armed by its loop.
void BM_OnUpdateTenthRepeatingEveryTick(benchmark::State& state) { MeasureTicks(state, 10); }

BENCHMARK(BM_OnUpdateNoneDue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnUpdateTenthRepeatingEveryTick)->Unit(benchmark::kMicrosecond);

}  // namespace
