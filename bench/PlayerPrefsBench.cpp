// The preference store with many keys: loading its file (what the engine does before the first
// frame) and saving it (every `SaveToLocal`), for 10,000, 100,000 and 1,000,000 keys. Both should
// grow in proportion to the key count; the counter "time_per_key" shows whether they do.
//
// The store file is written once per size, outside the timing, in the form a save gives it (keys
// in order, two spaces of indentation). Saving includes the flush to the disk.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/Log.h"
#include "engine/PlayerPrefs.h"
#include "support/BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using tevo::bench::BenchFolder;

std::string Key(int64_t i) {
  char key[48];
  std::snprintf(key, sizeof key, "player.setting.%08lld", static_cast<long long>(i));
  return key;
}

std::string Value(int64_t i) { return "value of setting " + std::to_string(i); }

// The store file of `keys` keys, as a save writes it.
void WriteStore(const fs::path& file, int64_t keys) {
  std::string text = "{\n";
  for (int64_t i = 0; i < keys; ++i) {
    text += "  \"" + Key(i) + "\": \"" + Value(i) + "\"";
    text += i + 1 < keys ? ",\n" : "\n";
  }
  text += "}\n";
  std::ofstream(file, std::ios::binary) << text;
}

// The time per key, shown as seconds ("100n" is 100 ns a key).
void SetCounters(benchmark::State& state) {
  state.counters["time_per_key"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Load(benchmark::State& state) {
  BenchFolder folder;
  const fs::path file = folder.path() / "prefs.json";
  WriteStore(file, state.range(0));
  tevo::engine::Log::Capture quiet;
  for (auto _ : state) {
    tevo::engine::PlayerPrefs prefs(file);
    if (!prefs.HasKey(Key(state.range(0) - 1))) state.SkipWithError("the last key did not load");
    benchmark::DoNotOptimize(prefs);
  }
  SetCounters(state);
}

void BM_Save(benchmark::State& state) {
  BenchFolder folder;
  const fs::path file = folder.path() / "prefs.json";
  WriteStore(file, state.range(0));
  tevo::engine::Log::Capture quiet;
  tevo::engine::PlayerPrefs prefs(file);
  for (auto _ : state) {
    if (!prefs.Save()) state.SkipWithError("the save failed");
  }
  SetCounters(state);
}

BENCHMARK(BM_Load)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
