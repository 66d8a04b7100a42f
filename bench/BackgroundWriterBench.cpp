// Durable saves of many small streamed files, as a download of thousands of 4 KB files hands them
// to the writer: each partial file is flushed and renamed to its final name, and the folder synced.
// "OnItsThread" hands all of them over at once and waits for the writer (batches: flushes on
// several threads, one folder sync per batch); "InFrame" makes them one at a time in the call,
// each with its own flush and folder sync, as a writer without batches does. "items_per_second"
// is saves a second.
//
// The partial files are written anew before each round, outside the timing.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/BackgroundWriter.h"
#include "support/BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using tevo::bench::BenchFolder;

constexpr int kFiles = 1000;
constexpr size_t kFileBytes = 4096;

void WritePartials(const std::vector<std::string>& partials) {
  const std::vector<char> bytes(kFileBytes, 'x');
  for (const std::string& path : partials) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror(path.c_str());
    if (fd >= 0) ::close(fd);
  }
}

void BM_CommitSmallFiles(benchmark::State& state) {
  const bool inFrame = state.range(0) != 0;
  BenchFolder folder;
  std::vector<std::string> partials, finals;
  for (int i = 0; i < kFiles; ++i) {
    finals.push_back((folder.path() / std::to_string(1000000 + i)).string());
    partials.push_back(finals.back() + ".part");
  }
  int failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& path : finals) ::unlink(path.c_str());
    WritePartials(partials);
    state.ResumeTiming();
    tevo::engine::BackgroundWriter writer;
    writer.set_inFrame(inFrame);
    for (int i = 0; i < kFiles; ++i) {
      writer.Commit(partials[i], finals[i], [&failed](const tevo::engine::FileResult& result) { failed += !result; });
    }
    writer.Drain();
    writer.Poll();
  }
  if (failed != 0) state.SkipWithError("a save failed");
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CommitSmallFiles)->ArgName("inFrame")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
