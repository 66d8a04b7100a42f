// The interface renderer on the sample update screen at 1920x1080: one full redraw (the progress
// panel with its bar and texts, the repair button, the repair dialog over a backdrop), and a frame
// in which nothing changed, which must cost a few comparisons and allocate nothing.

#include <benchmark/benchmark.h>

#include <string>

#include "boot/LayerComponents.h"
#include "engine/GameObject.h"
#include "engine/ui/Widgets.h"
#include "support/BenchSupport.h"

namespace {

const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";

// The boot scene settled, with the progress bar and the repair dialog shown.
struct Screen {
  Screen()
      : bench(kSamples + "/scene.json", tevo::engine::BuildSettings::LoadFromFile(kSamples + "/settings.json"), nullptr,
              true) {
    for (int i = 0; i < 10; ++i) bench.engine().Step();
    for (const char* name : {"Slider_Progress", "Text_Size", "PanelRepairClient"}) {
      tevo::engine::GameObject::Find(name)->SetActive(true);
    }
    tevo::engine::GameObject::Find("Slider_Progress")->GetComponent<tevo::engine::Slider>()->set_value(0.4f);
    tevo::engine::GameObject::Find("Text_Size")->GetComponent<tevo::engine::Text>()->set_text("40%(1.2/3MB)  (600.00kb/s)");
    bench.engine().renderer()->Render();
  }
  tevo::bench::BenchEngine bench;
};

void BM_FullRedraw1080p(benchmark::State& state) {
  tevo::RegisterLayerComponents();
  Screen screen;
  tevo::engine::UiRenderer& renderer = *screen.bench.engine().renderer();
  for (auto _ : state) {
    renderer.Invalidate();
    benchmark::DoNotOptimize(renderer.Render());
  }
}

BENCHMARK(BM_FullRedraw1080p)->Unit(benchmark::kMillisecond);

void BM_UnchangedFrame(benchmark::State& state) {
  tevo::RegisterLayerComponents();
  Screen screen;
  tevo::engine::UiRenderer& renderer = *screen.bench.engine().renderer();
  const int64_t before = tevo::bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(renderer.Render());
  const int64_t allocations = tevo::bench::AllocationCount() - before;
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kNanosecond);

}  // namespace
