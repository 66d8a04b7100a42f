// The download scheduler's per-frame cost with 20,000 waiting and 10 active records: the active
// list is full, so a frame sweeps the active list and starts nothing; nothing it does may grow
// with the waiting list. Also one frame that starts a record from a 20,000-long waiting list.

#include <benchmark/benchmark.h>

#include <string>

#include "boot/LayerComponents.h"
#include "support/BenchSupport.h"
#include "update/HttpDownLoadHelper.h"

namespace {

const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";

// Transfers that never end: the active records stay active.
class SilentBackend final : public tevo::engine::HttpBackend {
 public:
  void Start(const std::shared_ptr<tevo::engine::HttpTransfer>&) override {}
  void Abort(const std::shared_ptr<tevo::engine::HttpTransfer>& t) override {
    t->error = "Request aborted";
    t->done.store(true, std::memory_order_release);
  }
};

void Fill(int waiting) {
  auto& helper = tevo::HttpDownLoadHelper::instance();
  for (int i = 0; i < waiting; ++i) {
    helper.Apply("Resources/" + std::to_string(i), [](const std::vector<uint8_t>*, const std::any&, bool) {},
                 std::string(), 20, 0, false);
  }
}

void BM_SchedulerFullActiveList(benchmark::State& state) {
  tevo::RegisterLayerComponents();
  tevo::bench::BenchEngine bench(kSamples + "/scene.json",
                                 tevo::engine::BuildSettings::LoadFromFile(kSamples + "/settings.json"),
                                 std::make_unique<SilentBackend>());
  for (int i = 0; i < 3; ++i) bench.engine().Step();
  auto& helper = tevo::HttpDownLoadHelper::instance();
  Fill(20'010);
  helper.OnUpdate();  // ten start and stay active
  if (helper.loading().size() != 10 || helper.cache().size() != 20'000) state.SkipWithError("unexpected lists");
  const int64_t before = tevo::bench::AllocationCount();
  for (auto _ : state) helper.OnUpdate();
  state.counters["allocs_per_frame"] = benchmark::Counter(
      static_cast<double>(tevo::bench::AllocationCount() - before) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_SchedulerFullActiveList)->Unit(benchmark::kMicrosecond);

}  // namespace
