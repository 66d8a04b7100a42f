// What the content check of downloads costs a cold update: a release of about 60 MB (300 files of
// 100 KB and 4 of 8 MB, random bytes) built by tevo-pack and served by tevo-cdn on loopback
// without latency or bandwidth limits, updated by the real tevo-launcher on a fresh data folder,
// from the first frame to the game state.
//
// Every iteration runs the launcher twice, in alternating order: with the check ("contentCrc" 1,
// as tevo-pack writes it) and without ("contentCrc" 0, the length check alone); its wall time is
// taken around the process. After the checked run, the check itself (ResUpdateHelper::CheckContent
// over a read-only mapping of every stored file, as the launcher makes it) is timed in this
// process. The benchmark's time is the checked update's; the counters are medians:
//   update_ms            the cold update with the check;
//   update_unchecked_ms  the cold update without it;
//   check_ms             the check over every downloaded byte;
//   check_share          check_ms / update_ms: the part of the update that the check takes;
//   ab_share             (update_ms - update_unchecked_ms) / update_unchecked_ms: the same seen
//                        from outside, noisier, since it is a difference of two runs.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/CdnServerProcess.h"
#include "common/TempDir.h"
#include "engine/FileSystem.h"
#include "engine/Text.h"
#include "support/BenchSupport.h"
#include "update/ResUpdateHelper.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kSampleScene = std::string(TEVO_SOURCE_DIR) + "/samples/boot/scene.json";

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void WriteRandom(const fs::path& path, size_t bytes, std::mt19937_64& rng) {
  fs::create_directories(path.parent_path());
  std::vector<uint64_t> words((bytes + 7) / 8);
  for (uint64_t& word : words) word = rng();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                              static_cast<std::streamsize>(bytes));
}

// Runs `args` to its end with its output in /dev/null; its exit status, -1 when it could not run.
int Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The scene of the sample boot, updating and without the publisher SDK.
std::string UpdatingScene() {
  std::ifstream in(kSampleScene);
  nlohmann::ordered_json scene = nlohmann::ordered_json::parse(in);
  for (auto& object : scene["objects"]) {
    if (!object.contains("components")) continue;
    for (auto& component : object["components"]) {
      if (component.value("type", "") == "GameSetup") {
        component["settings"]["useSdk"] = false;
        component["settings"]["useUpdate"] = true;
      }
    }
  }
  return scene.dump(2);
}

// The release and its server, made on first use, removed at exit.
class Served {
 public:
  static Served& Get() {
    static Served served;
    return served;
  }
  const fs::path& folder() const { return m_root.path(); }
  std::string baseUrl() const { return m_cdn->baseUrl(); }
  fs::path build() const { return m_build; }

 private:
  Served() : m_build(tevo::test::CdnServerProcess::BinaryPath().parent_path().parent_path()) {
    const fs::path root = m_root.path();
    std::mt19937_64 rng(20240917);
    for (int i = 0; i < 300; ++i) WriteRandom(root / "content/small" / (std::to_string(i) + ".bin"), 100 * 1024, rng);
    for (int i = 0; i < 4; ++i) WriteRandom(root / "content/large" / (std::to_string(i) + ".bin"), 8 << 20, rng);
    WriteText(root / "content/readme.txt", "Shipped inside the package.\n");
    WriteText(root / "scene.json", UpdatingScene());
    WriteText(root / "settings.json",
              R"({"configHost": "https://config.invalid", "codeBundle": "Game-dll", "aotAssemblies": "AOTBase-dll"})");
    WriteText(root / "release.json", R"({"version": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},
        "package": ["readme.txt"], "scene": "scene.json", "settings": "settings.json"})");
    if (Run({(m_build / "tools/tevo-pack").string(), "build", "--content", (root / "content").string(), "--config",
             (root / "release.json").string(), "--out", (root / "out").string()}) != 0) {
      throw std::runtime_error("tevo-pack could not build the release");
    }
    m_cdn.emplace(root / "out/cdn", std::vector<std::string>{"--quiet"});
  }

  tevo::test::TempDir m_root;
  fs::path m_build;
  std::optional<tevo::test::CdnServerProcess> m_cdn;
};

// A cold update on a fresh data folder; its wall seconds, or a negative value when it failed.
double Update(const fs::path& data, bool checkContent) {
  Served& served = Served::Get();
  fs::remove_all(data);
  WriteText(data / "prefs.json", R"({"opengm": "1"})");
  const auto start = Clock::now();
  const int status = Run({(served.build() / "src/tevo-launcher").string(), "--package",
                          (served.folder() / "out/package.zip").string(), "--data", data.string(), "--setting",
                          "devCdnUrl=" + served.baseUrl(), "--setting",
                          std::string("contentCrc=") + (checkContent ? "1" : "0"), "--view", "off", "--quit-on-log",
                          "GameState OnEnter"});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return status == 0 ? seconds : -1;
}

// The check over every stored file of `data`, as the launcher makes it; its seconds, or a
// negative value when a file fails it.
double CheckStored(const fs::path& data) {
  tevo::engine::BuildSettings settings;
  settings.Set("contentCrc", "1");
  tevo::bench::BenchEngine bench({}, settings);
  std::vector<std::pair<fs::path, int64_t>> stored;
  for (const auto& entry : fs::directory_iterator(data / "tevo/android")) {
    const std::string name = entry.path().filename().string();
    if (const auto packed = tevo::engine::ParseWhole<int64_t>(name)) stored.emplace_back(entry.path(), *packed);
  }
  bool right = !stored.empty();
  const auto start = Clock::now();
  for (const auto& [path, packed] : stored) {
    tevo::engine::FileMapping mapping;
    right = tevo::engine::FileMapping::Open(path, mapping).ok && tevo::ResUpdateHelper::IsContentOf(mapping.bytes(), packed) && right;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return right ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_ColdUpdate(benchmark::State& state) {
  const fs::path data = Served::Get().folder() / "data";
  int failures = Update(data, true) < 0 ? 1 : 0;  // once before the timing: the release in the page cache
  std::vector<double> checked, unchecked, check;
  for (auto _ : state) {
    double with = 0, without = 0, alone = 0;
    if (checked.size() % 2 == 0) {
      without = Update(data, false);
      with = Update(data, true);
      alone = CheckStored(data);
    } else {
      with = Update(data, true);
      alone = CheckStored(data);
      without = Update(data, false);
    }
    failures += (with < 0) + (without < 0) + (alone < 0);
    checked.push_back(with);
    unchecked.push_back(without);
    check.push_back(alone);
    state.SetIterationTime(std::max(with, 0.0));
  }
  fs::remove_all(data);
  if (failures > 0) state.SkipWithError((std::to_string(failures) + " runs failed").c_str());
  const double updateMs = Median(checked) * 1e3;
  const double uncheckedMs = Median(unchecked) * 1e3;
  const double checkMs = Median(check) * 1e3;
  state.counters["update_ms"] = updateMs;
  state.counters["update_unchecked_ms"] = uncheckedMs;
  state.counters["check_ms"] = checkMs;
  state.counters["check_share"] = checkMs / updateMs;
  state.counters["ab_share"] = (updateMs - uncheckedMs) / uncheckedMs;
}

BENCHMARK(BM_ColdUpdate)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
