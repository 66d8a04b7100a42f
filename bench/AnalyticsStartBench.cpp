// What the analytics files of the data folder cost at start, before the first frame: reading back
// a queue at its cap (4 MB of ordinary events), finding a queue file of 1 GB (set aside unread)
// and a crash report of 1 GB (its first 64 KB read). The 1 GB files are sparse, so they cost no
// disk; what matters is that neither their size in time nor in memory reaches the start. The
// counter "peak_rss_mb" is the process's high-water mark of resident memory after the runs.
//
// The files are made again before each run, outside the timing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/AnalyticsSdk.h"
#include "engine/CrashReporter.h"
#include "engine/Log.h"
#include "support/BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using tevo::engine::AnalyticsSdk;
using tevo::engine::CrashReporter;

constexpr const char* kProjectId = "00112233445566778899aabbccddeeff";
constexpr off_t kHugeFile = off_t{1} << 30;

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A queue of ordinary launch events up to the queue's cap, as the SDK writes it.
std::string FullQueue() {
  nlohmann::ordered_json event = {{"event", "launch_process"}, {"time", 1'700'000'000'000}, {"calibrated", false},
                                  {"distinct_id", "3f2b8c1e-0d4a-4c6b-9e1f-2a3b4c5d6e7f"},
                                  {"device_id", "3f2b8c1e-0d4a-4c6b-9e1f-2a3b4c5d6e7f"}};
  event["properties"] = {{"launch_time", "2024-01-01 00:00:00.000"}, {"random_id", "123456789"}, {"step_type", 400},
                         {"ext_string", ""}, {"pid", 7}, {"gid", 1001}, {"pg_id", "7_1001"}, {"cid", "store-a"}};
  event["preset"] = {{"os", "Linux"}, {"device_model", "desktop"}, {"app_version", "1.0"}, {"sdk_version", "1.0"},
                     {"screen_width", 1280}, {"screen_height", 720}, {"zone_offset", 0.0}, {"network_type", "wifi"}};
  const std::string line = event.dump() + "\n";
  std::string text;
  while (text.size() + line.size() <= AnalyticsSdk::kMaxQueueBytes) text += line;
  return text;
}

// A file of `size` bytes that starts with `head` and is a hole after it.
void WriteSparse(const fs::path& file, const std::string& head, off_t size) {
  const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) || ::ftruncate(fd, size) != 0) {
    std::abort();
  }
  ::close(fd);
}

void BM_StartWithAQueueAtItsCap(benchmark::State& state) {
  tevo::engine::Log::Capture quiet;
  tevo::bench::BenchEngine bench;
  const fs::path queue = bench.engine().application().persistentDataPath() / "analytics-queue.jsonl";
  const std::string text = FullQueue();
  size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(queue, std::ios::binary) << text;
    AnalyticsSdk sdk;
    state.ResumeTiming();
    sdk.Initialize(kProjectId, "");
    events = sdk.queuedCount();
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_StartWithAQueueAtItsCap)->Unit(benchmark::kMillisecond);

void BM_StartWithAQueueOf1GB(benchmark::State& state) {
  tevo::engine::Log::Capture quiet;
  tevo::bench::BenchEngine bench;
  const fs::path queue = bench.engine().application().persistentDataPath() / "analytics-queue.jsonl";
  for (auto _ : state) {
    state.PauseTiming();
    WriteSparse(queue, "{\"event\":\"a\"}\n", kHugeFile);
    AnalyticsSdk sdk;
    state.ResumeTiming();
    sdk.Initialize(kProjectId, "");
    benchmark::DoNotOptimize(sdk.queuedCount());
  }
  state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_StartWithAQueueOf1GB)->Unit(benchmark::kMillisecond);

void BM_StartWithACrashReportOf1GB(benchmark::State& state) {
  tevo::engine::Log::Capture quiet;
  tevo::bench::BenchEngine bench;
  const fs::path report = bench.engine().application().persistentDataPath() / CrashReporter::kReportName;
  const std::string head = "crash report\napp_id: 0123456789\nuser_id: role-1\nreason: SIGSEGV (signal 11)\nbacktrace:\n";
  for (auto _ : state) {
    state.PauseTiming();
    WriteSparse(report, head, kHugeFile);
    CrashReporter reporter;
    reporter.SetDebug(false);
    state.ResumeTiming();
    reporter.Initialize("0123456789");
    benchmark::DoNotOptimize(reporter.pendingReport().backtrace.size());
  }
  state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_StartWithACrashReportOf1GB)->Unit(benchmark::kMillisecond);

}  // namespace
