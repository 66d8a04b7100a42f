// What the release manifest's SHA-256 check costs a cold update: the engine's HTTP client fetches
// a release-sized set of files from `tevo-cdn` on loopback with 10 requests in flight, on a fresh
// engine (no connections yet), and every body is checked against a signed manifest as the update
// checks it before storing the file (ReleaseManifest::CheckFile). The benchmark's time is the
// whole fetch with the checks; the counters are the medians of the iterations:
//   update_ms   wall time of the fetch, checks included;
//   sha_ms      the time spent in the checks;
//   sha_share   sha_ms / update_ms, in percent.
// The real update also writes each file durably (a flush per file), which only makes it longer:
// the share measured here is an upper bound of the check's share of a cold update.
//
// Workloads: Release/200x256KB (50 MB in 200 files), Release/20x5MB (100 MB in 20 files).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/CdnServerProcess.h"
#include "common/TempDir.h"
#include "engine/CodeImage.h"
#include "engine/http/HttpClient.h"
#include "support/BenchSupport.h"
#include "update/ReleaseManifest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kInFlight = 10;
constexpr auto kPollInterval = std::chrono::microseconds(50);

struct Workload {
  const char* folder;
  int files;
  size_t bytes;
};

constexpr Workload kWorkloads[] = {{"small", 200, 256 * 1024}, {"large", 20, 5 * 1024 * 1024}};

// The served files, a manifest of them (the file's index as its packed name), and the server.
class Served {
 public:
  static Served& Get() {
    static Served served;
    return served;
  }
  std::string Url(const Workload& w, int i) const {
    return m_cdn->baseUrl() + w.folder + "/" + std::to_string(i) + ".bin";
  }
  const tevo::ReleaseManifest& manifest(const Workload& w) const { return m_manifests.at(w.folder[0] == 's' ? 0 : 1); }

 private:
  Served() {
    std::mt19937_64 rng(20240602);
    const tevo::engine::SigningKeys keys = tevo::engine::GenerateSigningKeys();
    for (const Workload& w : kWorkloads) {
      fs::create_directories(m_root.path() / "www" / w.folder);
      tevo::ReleaseManifest manifest;
      for (int i = 0; i < w.files; ++i) {
        std::vector<uint8_t> bytes(w.bytes);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        std::ofstream(m_root.path() / "www" / w.folder / (std::to_string(i) + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        manifest.files.push_back({i, tevo::engine::Sha256(bytes)});
      }
      std::string error;
      m_manifests.push_back(*tevo::ReleaseManifest::Decode(manifest.Encode(keys.secretKeyHex), keys.publicKeyHex, error));
    }
    m_cdn.emplace(m_root.path() / "www", std::vector<std::string>{"--quiet"});
  }

  tevo::test::TempDir m_root;
  std::vector<tevo::ReleaseManifest> m_manifests;
  std::optional<tevo::test::CdnServerProcess> m_cdn;
};

struct Run {
  double seconds = 0;
  double shaSeconds = 0;
  int failures = 0;
};

Run FetchAndCheck(const Workload& w) {
  const Served& served = Served::Get();
  const tevo::ReleaseManifest& manifest = served.manifest(w);
  tevo::bench::BenchEngine bench;
  std::vector<tevo::engine::HttpRequest> slots(kInFlight);
  std::vector<int> index(kInFlight, 0);
  int next = 0;
  int running = 0;
  Run run;
  const auto start = Clock::now();
  auto send = [&](size_t s) {
    index[s] = next;
    slots[s] = tevo::engine::HttpRequest::Get(served.Url(w, next++));
    slots[s].set_timeout(300);
    slots[s].SendWebRequest();
    ++running;
  };
  for (size_t s = 0; s < slots.size() && next < w.files; ++s) send(s);
  while (running > 0) {
    bool progressed = false;
    for (size_t s = 0; s < slots.size(); ++s) {
      if (!slots[s] || !slots[s].isDone()) continue;
      if (!slots[s].error().empty()) ++run.failures;
      const auto checkStart = Clock::now();
      if (!manifest.CheckFile(index[s], slots[s].data()).empty()) ++run.failures;
      run.shaSeconds += std::chrono::duration<double>(Clock::now() - checkStart).count();
      slots[s].Dispose();
      slots[s] = {};
      --running;
      progressed = true;
      if (next < w.files) send(s);
    }
    if (!progressed) std::this_thread::sleep_for(kPollInterval);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ColdUpdateWithSha256Check(benchmark::State& state) {
  const Workload& w = kWorkloads[state.range(0)];
  FetchAndCheck(w);  // warms the server's page cache
  std::vector<double> total, sha;
  for (auto _ : state) {
    const Run run = FetchAndCheck(w);
    if (run.failures > 0) {
      state.SkipWithError("a file failed or did not match the manifest");
      return;
    }
    state.SetIterationTime(run.seconds);
    total.push_back(run.seconds * 1000);
    sha.push_back(run.shaSeconds * 1000);
  }
  state.counters["update_ms"] = Median(total);
  state.counters["sha_ms"] = Median(sha);
  state.counters["sha_share"] = 100 * Median(sha) / Median(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w.files * static_cast<int64_t>(w.bytes));
}

BENCHMARK(BM_ColdUpdateWithSha256Check)
    ->Name("Release/200x256KB")
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ColdUpdateWithSha256Check)
    ->Name("Release/20x5MB")
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
