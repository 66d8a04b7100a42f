// Delta updates measured: a release that changes 5 % of the bytes of ten 50 MB files (in a few
// stretches each) as patches against the old files, against whole files; the speed of applying a
// patch as the launcher does it (old file checked, patch checked, applied, result checked and
// renamed into place); and the launcher's peak memory for one 100 MB file, in a process of its own.
//
//   tevo-bench-patch [--files N] [--size MB]          the report
//   tevo-bench-patch --apply OLD PATCH OUT             one apply, for the memory figure (internal)
//
// Contents are random bytes, which compress not at all: a patch holds the changed bytes and
// little else, the worst case for a patch's size beside real asset bundles.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/BinaryPatch.h"
#include "engine/CodeImage.h"
#include "update/PatchUpdate.h"
#include "update/ReleasePatches.h"
#include "update/ResPackHelper.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMB = 1e6;
constexpr double kLinkBytesPerSecond = 20e6 / 8;  // 20 Mbit/s

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> RandomBytes(std::mt19937_64& random, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// 5 % of the bytes changed in five stretches spread over the file.
std::vector<uint8_t> Changed(std::mt19937_64& random, const std::vector<uint8_t>& before) {
  std::vector<uint8_t> after = before;
  const size_t stretch = before.size() / 100;
  for (int k = 0; k < 5; ++k) {
    const size_t at = (before.size() / 5) * static_cast<size_t>(k) + before.size() / 20;
    const std::vector<uint8_t> fresh = RandomBytes(random, stretch);
    std::copy(fresh.begin(), fresh.end(), after.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return after;
}

// A packed name for `bytes` as the release tool makes it: CRC-32 above, size and type below.
int64_t PackedName(const std::vector<uint8_t>& bytes) {
  uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  if (crc == 0) crc = 1;
  return static_cast<int64_t>(uint64_t{crc} << tevo::ResPackHelper::ms_bitOffset |
                              uint64_t{static_cast<uint32_t>(bytes.size())} << tevo::ResPackHelper::ms_bitOffsetSize);
}

// The peak resident set of this process since it was started, in KB ("VmHWM": unlike
// getrusage's, it does not carry the spawning process's over an exec).
long MaxRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The child's part of the memory figure: one apply of the worker's, for a file larger than a
// stored file may be (packed names hold sizes under 64 MiB), so the engine's part alone.
int ApplyOnce(char** argv) {
  const long base = MaxRssKb();
  const auto result = tevo::engine::BinaryPatch::Apply(argv[2], argv[3], argv[4]);
  const long peak = MaxRssKb();
  std::printf("%ld %ld %s\n", base, peak, result.error.empty() ? "ok" : result.error.c_str());
  return result.error.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    std::puts("usage: tevo-bench-patch [--files N] [--size MB]\n"
              "Measures delta updates: patch sizes for N files of MB megabytes (default 10 x 50) with 5 % of\n"
              "their bytes changed, the speed of applying them as the launcher does, and its peak memory for\n"
              "one 100 MB file.");
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--apply") == 0) return ApplyOnce(argv);
  int files = 10;
  size_t size = 50'000'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--size") == 0) size = static_cast<size_t>(std::atof(argv[i + 1]) * kMB);
  }
  const fs::path work = fs::temp_directory_path() / ("tevo-bench-patch-" + std::to_string(getpid()));
  fs::create_directories(work);
  std::mt19937_64 random(2026);

  uint64_t whole = 0, patched = 0;
  double makeSeconds = 0, applySeconds = 0, launcherSeconds = 0;
  for (int f = 0; f < files; ++f) {
    const std::vector<uint8_t> before = RandomBytes(random, size);
    const std::vector<uint8_t> after = Changed(random, before);
    auto started = Clock::now();
    const std::vector<uint8_t> patch = tevo::engine::BinaryPatch::Make(before, after);
    makeSeconds += Seconds(started);
    whole += after.size();
    patched += patch.size();
    const fs::path old = work / "old", patchFile = work / "patch", out = work / "new";
    Write(old, before);
    Write(patchFile, patch);
    started = Clock::now();
    const auto applied = tevo::engine::BinaryPatch::Apply(old, patchFile, out);
    applySeconds += Seconds(started);
    if (!applied.error.empty() || applied.sha256 != tevo::engine::Sha256(after)) {
      std::fprintf(stderr, "tevo-bench-patch: apply failed: %s\n", applied.error.c_str());
      return 1;
    }
    tevo::ReleasePatches::Patch entry{PackedName(before), PackedName(after), patch.size(), tevo::engine::Sha256(patch)};
    started = Clock::now();
    const std::string failure = tevo::PatchUpdate::ApplyPatch(entry, old, patchFile, out, tevo::engine::Sha256(after));
    launcherSeconds += Seconds(started);
    if (!failure.empty()) {
      std::fprintf(stderr, "tevo-bench-patch: the launcher's apply failed: %s\n", failure.c_str());
      return 1;
    }
  }
  const double wholeMB = static_cast<double>(whole) / kMB;
  std::printf("%d files of %.0f MB, 5 %% of the bytes changed in 5 stretches each\n", files, size / kMB);
  std::printf("  whole files:   %10.1f MB\n", wholeMB);
  std::printf("  patches:       %10.1f MB  (%.2f %% of the whole files)\n", patched / kMB, 100.0 * patched / whole);
  std::printf("  making:        %10.1f MB/s of new content (tevo-pack, zstd level 12, long-distance matching)\n",
              wholeMB / makeSeconds);
  std::printf("  applying:      %10.1f MB/s of new content (BinaryPatch::Apply, warm page cache)\n", wholeMB / applySeconds);
  std::printf("  launcher path: %10.1f MB/s (patch SHA-256, old file size and CRC-32, apply, result SHA-256, fsync, rename)\n",
              wholeMB / launcherSeconds);
  const double wholeLink = whole / kLinkBytesPerSecond;
  const double patchLink = patched / kLinkBytesPerSecond + launcherSeconds;
  std::printf("  on 20 Mbit/s:  whole files %.0f s, patches %.1f s + applying %.1f s = %.1f s (%.1f x sooner)\n", wholeLink,
              patched / kLinkBytesPerSecond, launcherSeconds, patchLink, wholeLink / patchLink);

  // Peak memory of one 100 MB apply, in a fresh process: the growth of its peak resident set.
  {
    const std::vector<uint8_t> before = RandomBytes(random, 100'000'000);
    const std::vector<uint8_t> after = Changed(random, before);
    const std::vector<uint8_t> patch = tevo::engine::BinaryPatch::Make(before, after);
    Write(work / "old100", before);
    Write(work / "patch100", patch);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string oldPath = (work / "old100").string(), patchPath = (work / "patch100").string(),
                      outPath = (work / "new100").string();
    std::vector<char*> args{const_cast<char*>(self.c_str()), const_cast<char*>("--apply"),
                            const_cast<char*>(oldPath.c_str()), const_cast<char*>(patchPath.c_str()),
                            const_cast<char*>(outPath.c_str()), nullptr};
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, args.data(), environ) != 0) return 1;
    close(pipeFds[1]);
    char line[512] = {};
    const ssize_t got = read(pipeFds[0], line, sizeof line - 1);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    long base = 0, peak = 0;
    char result[400] = {};
    if (got <= 0 || std::sscanf(line, "%ld %ld %399[^\n]", &base, &peak, result) != 3) {
      std::fprintf(stderr, "tevo-bench-patch: the memory run failed\n");
      return 1;
    }
    std::printf("100 MB file, 5 %% changed: patch %.1f MB; applying: peak resident set %.1f MB at the start, %.1f MB "
                "at the end: +%.1f MB (%s; bound %.0f MB)\n",
                patch.size() / kMB, base / 1024.0, peak / 1024.0, (peak - base) / 1024.0, result,
                tevo::engine::BinaryPatch::ApplyMemoryBound() / kMB);
  }
  fs::remove_all(work);
  return 0;
}
