// The comparison of the CDN's file list with the device: a list of 200,000 entries of which
// 100,000 are in the download folder already (as empty files: only their names count), nothing of
// it in the package. One benchmark, every iteration timing, one after the other:
//
//   baseline_ms       the least any comparison must do: read the list into a hash map (key ->
//                     packed name) and list the download folder once (readdir);
//   load_ms           `ResPackHelper::LoadCdnFiles(bytes, true)`, the whole call as the update
//                     makes it: read, compare, and hand the 100,000 missing files to the
//                     download engine (`ResUpdateHelper::BeginDowLoadRes`);
//   queue_ms          the hand-over alone (`ResUpdateHelper::DownLoadRes` on the same 100,000);
//   compare_ms        load_ms - queue_ms: reading and comparing without the hand-over;
//   parse_ms          `ReadFiles(bytes, map, false)`: reading the list without any comparison.
//
// The counters are medians over the iterations; ratio = load_ms / baseline_ms and
// ratio_compare = compare_ms / baseline_ms. The benchmark's own time is load_ms.
//
// The download engine has no reset, so its waiting list is emptied between iterations, outside
// the timing; nothing runs a frame, so no download starts.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "boot/LayerComponents.h"
#include "config/CHelper.h"
#include "support/BenchSupport.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";
constexpr int32_t kEntries = 200'000;
constexpr int32_t kDownloaded = 100'000;
constexpr uint8_t kEmptyList[4] = {0, 0, 0, 0};

// The list in the file format, with distinct keys and packed names: half of type 0, the rest of
// types 1 to 7, sizes of 1 KB to 200 KB, a random content hash. Every second entry is downloaded.
struct FileList {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> downloaded;
};

FileList MakeFileList() {
  std::mt19937_64 rng(4242);
  std::unordered_set<int32_t> keys;
  std::unordered_set<int64_t> names;
  FileList list;
  list.bytes.resize(4 + 12 * static_cast<size_t>(kEntries));
  std::memcpy(list.bytes.data(), &kEntries, 4);
  for (int32_t i = 0; i < kEntries; ++i) {
    int32_t key = 0;
    int64_t name = 0;
    do key = static_cast<int32_t>(rng()); while (!keys.insert(key).second);
    do {
      const uint64_t type = i % 2 == 0 ? 0 : 1 + rng() % 7;
      const uint64_t size = 1024 + rng() % (200 * 1024);
      name = static_cast<int64_t>((rng() << 32) | (size << 6) | type);
    } while (!names.insert(name).second);
    std::memcpy(list.bytes.data() + 4 + 12 * static_cast<size_t>(i), &key, 4);
    std::memcpy(list.bytes.data() + 8 + 12 * static_cast<size_t>(i), &name, 8);
    if (i % (kEntries / kDownloaded) == 0) list.downloaded.push_back(name);
  }
  return list;
}

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// What any comparison has to do at the least.
double Baseline(const std::vector<uint8_t>& bytes, const std::string& folder) {
  const auto start = Clock::now();
  int32_t count = 0;
  std::memcpy(&count, bytes.data(), 4);
  std::unordered_map<int32_t, int64_t> map;
  map.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t key = 0;
    int64_t name = 0;
    std::memcpy(&key, bytes.data() + 4 + 12 * static_cast<size_t>(i), 4);
    std::memcpy(&name, bytes.data() + 8 + 12 * static_cast<size_t>(i), 8);
    map.emplace(key, name);
  }
  size_t entries = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) entries += entry->d_name[0] != '.';
    closedir(dir);
  }
  benchmark::DoNotOptimize(map);
  benchmark::DoNotOptimize(entries);
  return Since(start);
}

void EmptyWaitingList() {
  // The scheduler keeps no other reference to a waiting record.
  auto& waiting = const_cast<std::deque<std::shared_ptr<tevo::HttpDownLoadData>>&>(
      tevo::HttpDownLoadHelper::instance().cache());
  waiting.clear();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_CompareCdnList(benchmark::State& state) {
  tevo::RegisterLayerComponents();
  tevo::bench::BenchEngine bench(kSamples + "/scene.json",
                                 tevo::engine::BuildSettings::LoadFromFile(kSamples + "/settings.json"));
  for (int i = 0; i < 3; ++i) bench.engine().Step();  // start-up: the folders are made
  const std::string folder = tevo::CHelper::persistentPathPlatform();
  if (folder.empty()) return state.SkipWithError("the download folder is not set up");

  const FileList list = MakeFileList();
  for (const int64_t name : list.downloaded) {
    const int fd = open((folder + tevo::ResPackHelper::StoredName(name)).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) return state.SkipWithError("cannot create the downloaded files");
    close(fd);
  }

  auto& packs = tevo::ResPackHelper::instance();
  auto& scheduler = tevo::HttpDownLoadHelper::instance();
  std::vector<double> baseline, load, queue, parse;
  const auto run = [&] {
    baseline.push_back(Baseline(list.bytes, folder));

    packs.Clear();
    packs.LoadCdnFiles(kEmptyList, false);  // as at start-up: no CDN table yet to free
    EmptyWaitingList();
    auto start = Clock::now();
    packs.LoadCdnFiles(list.bytes, true);
    load.push_back(Since(start));
    const bool queued = packs.downLoadFiles().size() == static_cast<size_t>(kEntries - kDownloaded) &&
                        scheduler.cache().size() == packs.downLoadFiles().size();

    EmptyWaitingList();
    start = Clock::now();
    tevo::ResUpdateHelper::instance().DownLoadRes();
    queue.push_back(Since(start));
    EmptyWaitingList();

    std::unordered_map<int32_t, int64_t> map;
    start = Clock::now();
    packs.ReadFiles(list.bytes, map, false);
    parse.push_back(Since(start));
    return queued;
  };

  bool right = run();  // warm-up, not counted
  baseline.clear(), load.clear(), queue.clear(), parse.clear();
  for (auto _ : state) {
    right = run() && right;
    state.SetIterationTime(load.back() / 1e3);
  }
  if (!right) state.SkipWithError("the comparison did not yield the 100,000 missing files");

  const double baselineMs = Median(baseline);
  const double loadMs = Median(load);
  const double queueMs = Median(queue);
  state.counters["baseline_ms"] = baselineMs;
  state.counters["load_ms"] = loadMs;
  state.counters["queue_ms"] = queueMs;
  state.counters["compare_ms"] = loadMs - queueMs;
  state.counters["parse_ms"] = Median(parse);
  state.counters["ratio"] = loadMs / baselineMs;
  state.counters["ratio_compare"] = (loadMs - queueMs) / baselineMs;
}

BENCHMARK(BM_CompareCdnList)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
