// Idle frames of the whole frame loop, the counter "allocs_per_frame" to be 0 for each:
//
// - IdleBootFrame, IdleBootFrameDrawn: the sample boot scene after start-up has settled, `Main`
//   ticking the launcher state and the timers, without and with the interface renderer (which
//   redraws when the dots move, every 0.3 s);
// - IdleGameFrame: the launcher's real scene after the hand-over (without the renderer). tevo-pack
//   signs the sample release (update screen, game module, metadata) with a fresh key, tevo-cdn
//   serves it on loopback, and an engine started from its package on an empty data folder updates,
//   loads the game module and hands over to its MainBase, as tevo-launcher does. The sample game
//   fades the update screen out, shows its logo, fires its timer and then asks the application to
//   quit; the host loop would stop there, the benchmark goes on stepping the same scene with the
//   module resident, the layer's timers, tweens and download scheduler in place.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "boot/LayerComponents.h"
#include "common/CdnServerProcess.h"
#include "common/TempDir.h"
#include "engine/Log.h"
#include "engine/Package.h"
#include "engine/SceneFile.h"
#include "support/BenchSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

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

namespace {

const fs::path kSampleRelease = fs::path(TEVO_SOURCE_DIR) / "samples/release";
const std::string kPack = std::string(TEVO_BINARY_DIR) + "/tools/tevo-pack";

bool Run(std::vector<std::string> args, const fs::path& output) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The sample release built and served, and an engine that has handed over to the game on it.
class HandedOver {
 public:
  // Empty error: the game runs and has asked to quit.
  explicit HandedOver(bool drawUi) {
    if (!Build()) return;
    m_cdn.emplace(m_dir.path() / "out/cdn", std::vector<std::string>{"--quiet"});
    const fs::path package = m_dir.path() / "out/package.zip";
    // The layer's own log on, as in the sample's instructions, so that the game's lines are seen.
    fs::create_directories(m_dir.path() / "data");
    std::ofstream(m_dir.path() / "data/prefs.json") << R"({"opengm": "1"})";
    tevo::engine::EngineOptions options;
    options.dataPath = m_dir.path() / "data";
    options.packagePath = package;
    options.virtualClock = true;
    options.randomSeed = 1;
    options.drawUi = drawUi;
    options.package = tevo::engine::Package::Open(package);
    const auto settings = options.package->Read("settings.json");
    const auto scene = options.package->Read("scene.json");
    if (!settings || !scene) {
      m_error = "the sample package has no settings.json or scene.json";
      return;
    }
    options.buildSettings = tevo::engine::BuildSettings::FromText(
        std::string_view(reinterpret_cast<const char*>(settings->data()), settings->size()), "settings.json");
    options.buildSettings.Set("devCdnUrl", m_cdn->baseUrl());
    tevo::RegisterLayerComponents();
    m_engine = std::make_unique<tevo::engine::Engine>(std::move(options));
    m_engine->LoadScene(tevo::engine::SceneDescription::FromText(
        std::string_view(reinterpret_cast<const char*>(scene->data()), scene->size()), "scene.json",
        tevo::engine::ComponentRegistry::Global()));

    bool started = false;
    tevo::engine::Log::SetStderrLevel(tevo::engine::LogLevel::Warning);
    tevo::engine::Log::SetTap([&started](tevo::engine::LogLevel, std::string_view line) {
      started = started || line.find("sample game: MainBase started") != std::string_view::npos;
    });
    // Frames on the virtual clock with a short pause each, so that the downloads on loopback keep
    // up with game time; bounded by real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!m_engine->application().quitRequested() && std::chrono::steady_clock::now() < deadline) {
      m_engine->Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tevo::engine::Log::SetTap(nullptr);
    if (!started || !m_engine->application().quitRequested()) {
      m_error = started ? "the sample game did not come to its end" : "the hand-over to the sample game did not happen";
      return;
    }
    for (int i = 0; i < 600; ++i) m_engine->Step();  // a few seconds of the settled game scene
  }
  ~HandedOver() {
    m_engine.reset();
    m_cdn.reset();
  }

  const std::string& error() const { return m_error; }
  tevo::engine::Engine& engine() { return *m_engine; }

 private:
  bool Build() {
    const fs::path keys = m_dir.path() / "keys";
    if (!Run({kPack, "keygen", "--out", keys.string()}, m_dir.path() / "keygen.out")) {
      m_error = "tevo-pack keygen failed";
      return false;
    }
    // The sample release's config with absolute paths and the game module of this build tree.
    auto config = nlohmann::ordered_json::parse(ReadText(kSampleRelease / "release.json"));
    for (const char* key : {"scene", "settings", "sdk"}) config[key] = (kSampleRelease / config[key].get<std::string>()).string();
    for (auto& bundle : config["bundles"]) {
      bundle["source"] = bundle["kind"] == "module" ? std::string(TEVO_SAMPLE_MODULE)
                                                    : (kSampleRelease / bundle["source"].get<std::string>()).string();
    }
    std::ofstream(m_dir.path() / "release.json") << config.dump(2);
    if (!Run({kPack, "build", "--content", (kSampleRelease / "content").string(), "--config",
              (m_dir.path() / "release.json").string(), "--out", (m_dir.path() / "out").string(), "--signing-key",
              (keys / "signing.key").string()},
             m_dir.path() / "build.out")) {
      m_error = "tevo-pack build failed: " + ReadText(m_dir.path() / "build.out");
      return false;
    }
    return true;
  }

  tevo::test::TempDir m_dir;
  std::optional<tevo::test::CdnServerProcess> m_cdn;
  std::unique_ptr<tevo::engine::Engine> m_engine;
  std::string m_error;
};

// The layer's single instances and the loaded module stay for the rest of the process, and a second
// engine in it would not hand over again: the one handed-over engine is made on first use and kept
// to the end of the process; each run of the benchmark steps it on.
HandedOver& Game() {
  static HandedOver game(false);
  return game;
}

void BM_IdleGameFrame(benchmark::State& state) {
  HandedOver& game = Game();
  if (!game.error().empty()) return state.SkipWithError(game.error().c_str());
  const int64_t before = tevo::bench::AllocationCount();
  for (auto _ : state) game.engine().Step();
  const int64_t allocations = tevo::bench::AllocationCount() - before;
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_IdleGameFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
