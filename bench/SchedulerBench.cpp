// The download scheduler's per-frame cost with 10 active records and a long waiting list:
//
// - FullActiveList/N: the active list is full, so a frame sweeps the active list and starts
//   nothing; run with 200, 2,000 and 20,000 waiting, the time must not grow with N;
// - OneFinishesOneStarts: with 20,000 waiting, one active record has finished each frame, so the
//   frame removes it and starts the next waiting one (its step sends the request).
//
// The scheduler is a process-wide single instance without a reset, so all runs share one engine
// and one queue, built by the first run and only ever grown: a later run must not need fewer
// waiting records than an earlier one left. The counter "waiting" shows the length measured.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "boot/LayerComponents.h"
#include "support/BenchSupport.h"
#include "update/HttpDownLoadHelper.h"

namespace {

const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";
constexpr size_t kActive = 10;

// Transfers that never end: the active records stay active.
class SilentBackend final : public tevo::engine::HttpBackend {
 public:
  void Start(const std::shared_ptr<tevo::engine::HttpTransfer>&) override {}
  void Abort(const std::shared_ptr<tevo::engine::HttpTransfer>& t) override {
    t->error = "Request aborted";
    t->done.store(true, std::memory_order_release);
  }
};

void Queue(size_t count) {
  auto& helper = tevo::HttpDownLoadHelper::instance();
  for (size_t i = 0; i < count; ++i) {
    helper.Apply("Resources/" + std::to_string(i), [](const tevo::HttpDownLoadBody*, const std::any&, bool) {},
                 std::string(), 20, 0, false);
  }
}

// The shared engine with the sample scene and ten active records, kept to the end of the process:
// the scheduler's records outlive any benchmark run. The engine goes before the scheduler (made
// inside this initialiser, so destroyed after it); the records' steps go with the engine.
tevo::HttpDownLoadHelper& Scheduler() {
  static const std::unique_ptr<tevo::bench::BenchEngine> bench = [] {
    tevo::RegisterLayerComponents();
    auto created = std::make_unique<tevo::bench::BenchEngine>(
        kSamples + "/scene.json", tevo::engine::BuildSettings::LoadFromFile(kSamples + "/settings.json"),
        std::make_unique<SilentBackend>());
    for (int i = 0; i < 3; ++i) created->engine().Step();
    Queue(kActive);
    tevo::HttpDownLoadHelper::instance().OnUpdate();  // these ten start and stay active
    return created;
  }();
  return tevo::HttpDownLoadHelper::instance();
}

// Grows the waiting list to `waiting`; false when it is longer already or the active list is not full.
bool Prepare(benchmark::State& state, size_t waiting) {
  auto& helper = Scheduler();
  if (helper.cache().size() < waiting) Queue(waiting - helper.cache().size());
  if (helper.loading().size() != kActive || helper.cache().size() != waiting) {
    state.SkipWithError(("expected " + std::to_string(kActive) + " active and " + std::to_string(waiting) +
                         " waiting, have " + std::to_string(helper.loading().size()) + " and " +
                         std::to_string(helper.cache().size()))
                            .c_str());
    return false;
  }
  return true;
}

void ReportAllocations(benchmark::State& state, int64_t before) {
  state.counters["allocs_per_frame"] = benchmark::Counter(
      static_cast<double>(tevo::bench::AllocationCount() - before) / static_cast<double>(state.iterations()));
}

void BM_SchedulerFullActiveList(benchmark::State& state) {
  const auto waiting = static_cast<size_t>(state.range(0));
  if (!Prepare(state, waiting)) return;
  auto& helper = tevo::HttpDownLoadHelper::instance();
  const int64_t before = tevo::bench::AllocationCount();
  for (auto _ : state) helper.OnUpdate();
  ReportAllocations(state, before);
  state.counters["waiting"] = static_cast<double>(helper.cache().size());
}

// Each frame takes one record off the waiting list, so the run has a fixed number of frames.
constexpr int64_t kStartFrames = 2'000;

void BM_SchedulerOneFinishesOneStarts(benchmark::State& state) {
  if (!Prepare(state, 20'000)) return;
  auto& helper = tevo::HttpDownLoadHelper::instance();
  const auto waitingBefore = static_cast<double>(helper.cache().size());
  const int64_t before = tevo::bench::AllocationCount();
  for (auto _ : state) {
    helper.loading().front()->done = true;
    helper.OnUpdate();
  }
  ReportAllocations(state, before);
  state.counters["waiting"] = (waitingBefore + static_cast<double>(helper.cache().size())) / 2;
  if (helper.loading().size() != kActive) state.SkipWithError("the active list did not stay full");
}

BENCHMARK(BM_SchedulerFullActiveList)->Arg(200)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SchedulerOneFinishesOneStarts)->Iterations(kStartFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
