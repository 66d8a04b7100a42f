// The clean-up of the download folder after an update: 10,000 stale files (old versions, by
// their stored names) beside 10,000 current ones, in a folder on the build machine's temporary
// file system. Each iteration fills the folder (untimed), starts the clean-up with the current
// names kept, and runs it frame by frame to the end, timing every frame's step.
//
//   max_frame_ms   the longest single frame's work on the main thread over all iterations (the
//                  deletions themselves run on the remover's thread): the target is 1 ms;
//   frames         steps of one clean-up, run back to back (unpaced: while the remover thread
//                  works, a step only looks whether it is done);
//   removed        files removed per iteration (10,000).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "update/StaleFileSweeper.h"

namespace {

namespace fs = std::filesystem;
constexpr int kStale = 10'000;
constexpr int kCurrent = 10'000;

int64_t Packed(int size, uint32_t tag) { return static_cast<int64_t>((uint64_t{tag} << 32) | (uint64_t(size) << 6)); }

void Touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, "data", 4);
    ::close(fd);
  }
}

void BM_CleanUpOfTenThousandStaleFiles(benchmark::State& state) {
  char pattern[] = "/tmp/tevo-sweep-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  std::unordered_set<int64_t> current;
  for (int i = 0; i < kCurrent; ++i) {
    current.insert(Packed(4, static_cast<uint32_t>(i + 1)));
    Touch(folder / std::to_string(Packed(4, static_cast<uint32_t>(i + 1))));
  }
  const std::string prefix = folder.string() + "/";
  double maxFrame = 0;
  int64_t frames = 0;
  int32_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kStale; ++i) Touch(folder / std::to_string(Packed(4, static_cast<uint32_t>(1'000'000 + i))));
    auto sweeper = std::make_unique<tevo::StaleFileSweeper>();
    state.ResumeTiming();
    frames = 0;
    for (bool more = true; more;) {
      const auto begin = std::chrono::steady_clock::now();
      // The first frame builds the set of current names and opens the folder, as `OnUpdate` does.
      if (frames == 0) {
        std::unordered_set<int64_t> keep;
        keep.reserve(current.size());
        for (const int64_t name : current) keep.insert(name);
        sweeper->Start(prefix, std::move(keep), "filelist-2", 0);
      } else {
        more = sweeper->Step();
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
      maxFrame = std::max(maxFrame, ms);
      ++frames;
    }
    removed = sweeper->removed();
  }
  state.counters["max_frame_ms"] = maxFrame;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["removed"] = removed;
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_CleanUpOfTenThousandStaleFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
