// The engine's HTTP client (HttpRequest on the libcurl backend) against the curl tool, both
// fetching the same files from `tevo-cdn` on loopback with 10 requests in flight:
//
// - Fetch/1000x100KB: 1,000 files of 100 KB;
// - Fetch/10x50MB: 10 files of 50 MB;
// - Fetch/10x50MB_files_digest: the same files streamed into files, as the launcher downloads them,
//   the client also digesting each (CRC-32 and SHA-256) as it arrives.
//
// Both run as whole processes, timed the same way (wall time around the process, from its start to
// its exit), in alternating order, each starting without connections: the client as
// tevo-bench-fetch (a fresh engine on the real backend, bodies kept in memory and dropped once
// done, or streamed into files with --out --digest), curl as `curl --no-progress-meter --parallel
// --parallel-max 10` with one `-o /dev/null` per address (a config file), or one `-o FILE` into a
// folder of its own. The files written are removed before every run (not timed). Both run once
// before the timed iterations. The benchmark's time is
// the client's; the counters are the medians of the iterations:
//   engine_ms, curl_ms  wall time of one whole fetch;
//   ratio               engine_ms / curl_ms;
//   engine_min_ms, curl_min_ms, ratio_min  the same for the fastest iteration of each (on a shared
//                       machine the least disturbed one).
//
// tevo-bench-fetch polls its requests every 100 microseconds when none has ended, so the figures
// are the client's and not a frame rate's; the layer itself looks at its requests once per frame.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/CdnServerProcess.h"
#include "common/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kInFlight = 10;

struct Workload {
  const char* folder;
  int files;
  size_t bytes;
  bool toFiles = false;  // bodies streamed into files (and digested by the client), not dropped
};

constexpr Workload kSmall{"small", 1'000, 100 * 1024};
constexpr Workload kLarge{"large", 10, 50 * 1024 * 1024};
constexpr Workload kLargeToFiles{"large", 10, 50 * 1024 * 1024, true};

// Random bytes from a fixed seed: nothing on the way can compress or deduplicate them.
void WriteFile(const fs::path& path, size_t bytes, std::mt19937_64& rng) {
  std::vector<uint64_t> words((bytes + 7) / 8);
  for (uint64_t& word : words) word = rng();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                              static_cast<std::streamsize>(bytes));
}

// The served folder (both workloads) and the server, made on first use, removed at exit.
class Served {
 public:
  static Served& Get() {
    static Served served;
    return served;
  }
  std::vector<std::string> Urls(const Workload& workload) const {
    std::vector<std::string> urls;
    for (int i = 0; i < workload.files; ++i) {
      urls.push_back(m_cdn->baseUrl() + workload.folder + "/" + std::to_string(i) + ".bin");
    }
    return urls;
  }
  const fs::path& folder() const { return m_root.path(); }

 private:
  Served() {
    std::mt19937_64 rng(20240601);
    for (const Workload& workload : {kSmall, kLarge}) {
      fs::create_directories(m_root.path() / "www" / workload.folder);
      for (int i = 0; i < workload.files; ++i) {
        WriteFile(m_root.path() / "www" / workload.folder / (std::to_string(i) + ".bin"), workload.bytes, rng);
      }
    }
    m_cdn.emplace(m_root.path() / "www", std::vector<std::string>{"--quiet"});
  }

  tevo::test::TempDir m_root;
  std::optional<tevo::test::CdnServerProcess> m_cdn;
};

struct FetchResult {
  double seconds = 0;
  int failures = 0;  // error text, or a body of the wrong length
};

// The wall time of one whole process of `args`, from its start to its end.
FetchResult Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  FetchResult result;
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    result.failures = 1;
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.failures = 1;
  return result;
}

// Where a tool writes its files for `workload` (emptied first), or empty when bodies are dropped.
fs::path FreshOutput(const Workload& workload, const char* tool) {
  if (!workload.toFiles) return {};
  const fs::path folder = Served::Get().folder() / "out" / tool;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The engine's client in its own program (tevo-bench-fetch) on the addresses of `urlFile`.
FetchResult FetchWithEngine(const Workload& workload, const fs::path& urlFile) {
  std::vector<std::string> args{TEVO_BENCH_FETCH, "--parallel", std::to_string(kInFlight)};
  if (const fs::path out = FreshOutput(workload, "engine"); !out.empty()) {
    args.insert(args.end(), {"--out", out.string(), "--digest"});
  }
  args.push_back(urlFile.string());
  return Spawn(std::move(args));
}

// The curl tool on the addresses of `configFile`.
FetchResult FetchWithCurl(const Workload& workload, const fs::path& configFile) {
  std::vector<std::string> args{"curl", "--no-progress-meter", "--fail", "--parallel", "--parallel-max",
                                std::to_string(kInFlight)};
  if (const fs::path out = FreshOutput(workload, "curl"); !out.empty()) {
    args.insert(args.end(), {"--output-dir", out.string()});
  }
  args.insert(args.end(), {"-K", configFile.string()});
  return Spawn(std::move(args));
}

// One address a line, for tevo-bench-fetch.
fs::path WriteUrlList(const Workload& workload, const std::vector<std::string>& urls) {
  const fs::path file = Served::Get().folder() / (std::string(workload.folder) + ".urls");
  std::ofstream out(file);
  for (const std::string& url : urls) out << url << "\n";
  return file;
}

// One `url` and one `output` line per address: the config file takes any number of them.
fs::path WriteCurlConfig(const Workload& workload, const std::vector<std::string>& urls) {
  const fs::path file = Served::Get().folder() / (std::string(workload.folder) + (workload.toFiles ? ".files" : "") +
                                                   ".curlrc");
  std::ofstream out(file);
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string output = workload.toFiles ? std::to_string(i) : std::string("/dev/null");
    out << "url = \"" << urls[i] << "\"\noutput = \"" << output << "\"\n";
  }
  return file;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_Fetch(benchmark::State& state, Workload workload) {
  const std::vector<std::string> urls = Served::Get().Urls(workload);
  const fs::path config = WriteCurlConfig(workload, urls);
  const fs::path urlList = WriteUrlList(workload, urls);
  int failures = FetchWithEngine(workload, urlList).failures + FetchWithCurl(workload, config).failures;

  std::vector<double> engine;
  std::vector<double> curl;
  for (auto _ : state) {
    FetchResult ours;
    FetchResult theirs;
    if (engine.size() % 2 == 0) {
      ours = FetchWithEngine(workload, urlList);
      theirs = FetchWithCurl(workload, config);
    } else {
      theirs = FetchWithCurl(workload, config);
      ours = FetchWithEngine(workload, urlList);
    }
    failures += ours.failures + theirs.failures;
    engine.push_back(ours.seconds);
    curl.push_back(theirs.seconds);
    state.SetIterationTime(ours.seconds);
  }
  if (failures > 0) state.SkipWithError((std::to_string(failures) + " fetches failed").c_str());
  const double engineMs = Median(engine) * 1e3;
  const double curlMs = Median(curl) * 1e3;
  state.counters["engine_ms"] = engineMs;
  state.counters["curl_ms"] = curlMs;
  state.counters["ratio"] = engineMs / curlMs;
  const double engineMinMs = *std::min_element(engine.begin(), engine.end()) * 1e3;
  const double curlMinMs = *std::min_element(curl.begin(), curl.end()) * 1e3;
  state.counters["engine_min_ms"] = engineMinMs;
  state.counters["curl_min_ms"] = curlMinMs;
  state.counters["ratio_min"] = engineMinMs / curlMinMs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * workload.files *
                          static_cast<int64_t>(workload.bytes));
}

BENCHMARK_CAPTURE(BM_Fetch, 1000x100KB, kSmall)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, 10x50MB, kLarge)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, 10x50MB_files_digest, kLargeToFiles)
    ->UseManualTime()
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

}  // namespace
