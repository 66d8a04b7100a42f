// The download scheduler's per-frame cost with 10 active records and a long waiting list:
//
// - FullActiveList/N: the active list is full, so a frame sweeps the active list and starts
//   nothing; run with 200, 2,000 and 20,000 waiting, the time must not grow with N;
// - OneFinishesOneStarts: with 20,000 waiting, one active record has finished each frame, so the
//   frame removes it and starts the next waiting one (its step sends the request);
// - RetriesAndReady: with 30,000 waiting, of which every third is a failed record waiting out its
//   retry delay, one active record finishes and one fails each frame: the scan meets delayed and
//   ready records as it does on a flaky network.
//
// The scheduler is a process-wide single instance without a reset, so all runs share one engine
// and one queue, built by the first run and only ever grown: a later run must not need fewer
// waiting records than an earlier one left. The counter "waiting" shows the length measured.

#include <benchmark/benchmark.h>

#include <algorithm>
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

// Each frame takes at least one record off the waiting list, so the runs have a fixed number of frames.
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

// A waiting list as a flaky network leaves it: every frame one active record finishes and another
// fails, so the scheduler sends the failed one back to wait out its retry delay and has two places
// to fill, while every third waiting record is itself a failed one still waiting (with the delay
// the scheduler gives, partly run down). The scan steps over delayed records, counting their delay
// down, and starts ready ones. The counters: "waiting" the mean length, "delayed_seen" the share
// of scanned places that held a delayed record, "started_per_frame".
void BM_SchedulerRetriesAndReady(benchmark::State& state) {
  if (!Prepare(state, 30'000)) return;
  auto& helper = tevo::HttpDownLoadHelper::instance();
  size_t index = 0;
  for (const auto& record : helper.cache()) {
    if (index++ % 3 == 0) record->delayReload = record->maxDelayReload * static_cast<float>(1 + index % 3) / 3;
  }
  const auto waitingBefore = static_cast<double>(helper.cache().size());
  int64_t delayedSeen = 0;
  int64_t scanned = 0;
  int64_t started = 0;
  int64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // What the frame's scan will look at: the places up to the budget it will have.
    if (helper.loading().size() < 2) {
      state.SkipWithError("the active list ran dry");
      state.ResumeTiming();
      break;
    }
    // The sweep moves the limit up by one for the finished record, then down by one for the failed.
    const int limit = std::max(1, std::min(10, helper.maxRequest() + 1) - 1);
    const auto budget = static_cast<size_t>(std::max(0, limit - static_cast<int>(helper.loading().size() - 2)));
    for (size_t p = 0; p < budget && p < helper.cache().size(); ++p) {
      delayedSeen += helper.cache()[p]->delayReload > 0;
      ++scanned;
    }
    const size_t waiting = helper.cache().size();
    helper.loading()[0]->done = true;
    helper.loading()[1]->loadError = true;
    const int64_t allocationsBefore = tevo::bench::AllocationCount();
    state.ResumeTiming();
    helper.OnUpdate();
    state.PauseTiming();
    allocations += tevo::bench::AllocationCount() - allocationsBefore;
    started += static_cast<int64_t>(waiting + 1 - helper.cache().size());
    state.ResumeTiming();
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
  state.counters["waiting"] = (waitingBefore + static_cast<double>(helper.cache().size())) / 2;
  state.counters["delayed_seen"] = scanned > 0 ? static_cast<double>(delayedSeen) / static_cast<double>(scanned) : 0;
  state.counters["started_per_frame"] = static_cast<double>(started) / frames;
}

BENCHMARK(BM_SchedulerFullActiveList)->Arg(200)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SchedulerOneFinishesOneStarts)->Iterations(kStartFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SchedulerRetriesAndReady)->Iterations(kStartFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
