// The background verification of installed files while a game runs: 64 files of 2 MB (128 MB,
// one of them with a flipped byte) in a folder on the build machine's temporary file system,
// checked by SHA-256 on the hasher's thread while the main thread runs 60 frames a second and
// polls it once a frame, as BackgroundVerifier does. The argument is the share of one core the
// hasher may use, in percent (0: the layer's own setting, a little under a tenth; 100: unthrottled,
// for its raw speed).
//
//   core_share     processor time of the whole process outside the main thread, divided by the
//                  wall time of the check: the target is at most 0.10 at the layer's setting;
//   hasher_share   the same from the hasher's own thread clock;
//   poll_max_us    the longest poll of one frame on the main thread (the target: 0 ms of work,
//                  i.e. a few microseconds at most); poll_p50_ns its median;
//   MB_per_s       megabytes checked per second of wall time;
//   found          damaged files found (1).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/BackgroundHasher.h"
#include "engine/CodeImage.h"

namespace {

namespace fs = std::filesystem;
using tevo::engine::BackgroundHasher;

constexpr int kFiles = 64;
constexpr size_t kFileBytes = 2 * 1024 * 1024;

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Writes the files (untimed) and returns their entries; file 0 gets a flipped byte.
std::vector<BackgroundHasher::Entry> Prepare(const fs::path& folder) {
  std::vector<BackgroundHasher::Entry> entries;
  std::vector<uint8_t> bytes(kFileBytes);
  for (int i = 0; i < kFiles; ++i) {
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 131 + i * 7 + (k >> 11));
    BackgroundHasher::Entry entry;
    entry.name = 1000 + i;
    entry.size = bytes.size();
    entry.check = BackgroundHasher::Check::Sha256;
    entry.sha256 = tevo::engine::Sha256(bytes);
    entries.push_back(entry);
    if (i == 0) bytes[kFileBytes / 2] ^= 1;
    const int fd = ::open((folder / std::to_string(entry.name)).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, bytes.data(), bytes.size());
      ::close(fd);
    }
  }
  return entries;
}

void BM_CheckWhileTheGameRuns(benchmark::State& state) {
  char pattern[] = "/tmp/tevo-verify-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const double share = static_cast<double>(state.range(0)) / 100.0;  // 0: the default
  double coreShare = 0, hasherShare = 0, pollMax = 0, pollMedian = 0, rate = 0, found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<BackgroundHasher::Entry> entries = Prepare(folder);
    state.ResumeTiming();
    BackgroundHasher hasher;
    BackgroundHasher::Options options;
    if (share > 0) options.coreShare = share;
    options.removeDamaged = false;  // the same folder serves every iteration
    std::vector<BackgroundHasher::Finding> findings;
    findings.reserve(4);
    std::vector<double> polls;
    polls.reserve(100'000);
    const auto start = std::chrono::steady_clock::now();
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double mainStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    hasher.Start(folder.string() + "/", entries, options);
    for (bool ended = false; !ended;) {
      const auto before = std::chrono::steady_clock::now();
      ended = hasher.Poll(findings);
      polls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
      // The rest of a 60 Hz frame, which the game would spend on its own work.
      std::this_thread::sleep_for(std::chrono::microseconds(16'667));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double others = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) -
                          (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainStart);
    coreShare = others / wall;
    hasherShare = hasher.busySeconds() / wall;
    std::sort(polls.begin(), polls.end());
    pollMax = polls.back() * 1e6;
    pollMedian = polls[polls.size() / 2] * 1e9;
    rate = static_cast<double>(hasher.bytesHashed()) / wall / 1e6;
    found = static_cast<double>(findings.size());
  }
  state.counters["core_share"] = coreShare;
  state.counters["hasher_share"] = hasherShare;
  state.counters["poll_max_us"] = pollMax;
  state.counters["poll_p50_ns"] = pollMedian;
  state.counters["MB_per_s"] = rate;
  state.counters["found"] = found;
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_CheckWhileTheGameRuns)->Arg(0)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
