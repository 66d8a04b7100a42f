// A whole launch of the sample game, as a player's device runs it: tevo-pack signs the sample game
// module and its six metadata payloads into the sample release with a fresh key, tevo-cdn serves
// the CDN tree on loopback, and tevo-launcher starts from the package with an empty data folder,
// updates, registers the metadata, loads the game module and hands over to its MainBase, which
// ends the run by itself. Then the same release with its code bundle damaged on the CDN: the
// game's code must never run, the update must keep fetching it again, and the log must say why.
// Then the attacks of someone who controls the CDN on signed releases: rollbacks, swapped images,
// changed files and foreign or older manifests.
// And a studio's rollback with 'tevo-pack rollback', which a player of the newer release takes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/CdnServerProcess.h"
#include "common/Files.h"
#include "common/StoredZip.h"
#include "common/TempDir.h"
#include "config/Crc.h"

namespace {

using tevo::test::ReadFile;
using tevo::test::ReplaceFile;
using tevo::test::PollFor;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPack = std::string(TEVO_BINARY_DIR) + "/tools/tevo-pack";
const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
const fs::path kSampleRelease = fs::path(TEVO_SOURCE_DIR) / "samples/release";
constexpr auto kToolDeadline = 60s;
constexpr auto kLaunchDeadline = 30s;

constexpr const char* kCodeBundle = "game-dll";  // the settings' "Game-dll", as the file lists know it
constexpr const char* kStarted = "sample game: MainBase started";
constexpr const char* kTimerFired = "sample game: timer fired";
// The first lines of the six metadata payloads, in loading order.
const char* const kAssemblies[] = {"AOTBase",         "Tevo.CoreExt", "Tevo.BundleIO",
                                   "Tevo.EngineCore", "Tevo.BaseLib", "Tevo.Skeleton"};

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint32_t U16(const std::string& bytes, size_t at) { return uint8_t(bytes[at]) | uint32_t(uint8_t(bytes[at + 1])) << 8; }
uint32_t U32(const std::string& bytes, size_t at) { return U16(bytes, at) | U16(bytes, at + 2) << 16; }
void PutU32(std::string& bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

// The stored name `logicalName` has in the file list `list`.
std::string StoredNameIn(const std::string& list, const std::string& logicalName) {
  const auto key = static_cast<uint32_t>(tevo::Crc::GetCrc(logicalName));
  for (size_t at = 4; at + 12 <= list.size(); at += 12) {
    if (U32(list, at) == key) return std::to_string(static_cast<int64_t>(U32(list, at + 4) | uint64_t(U32(list, at + 8)) << 32));
  }
  return "";
}

// Whether one line of `text` holds every one of `parts`.
bool HasLine(const std::string& text, std::initializer_list<std::string> parts) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line(text.data() + start, end - start);
    bool all = true;
    for (const auto& part : parts) all = all && line.find(part) != std::string_view::npos;
    if (all) return true;
    start = end + 1;
  }
  return false;
}

// Where the one entry of a bundle archive lies. The tool writes no data descriptors, so the CRC
// sits in the local header and in the central directory.
struct ZipEntry {
  size_t localCrcAt = 0;
  size_t centralCrcAt = 0;
  size_t dataAt = 0;
  size_t compressedSize = 0;
  size_t size = 0;
};

ZipEntry OnlyEntry(const std::string& zip) {
  EXPECT_EQ(zip.compare(0, 4, "PK\3\4"), 0);
  EXPECT_EQ(U16(zip, 6) & 8, 0u) << "a data descriptor";
  EXPECT_EQ(U16(zip, 8), 8u) << "deflated";
  ZipEntry entry;
  entry.localCrcAt = 14;
  entry.compressedSize = U32(zip, 18);
  entry.size = U32(zip, 22);
  entry.dataAt = 30 + U16(zip, 26) + U16(zip, 28);
  const size_t end = zip.rfind(std::string("PK\5\6", 4));
  EXPECT_NE(end, std::string::npos);
  entry.centralCrcAt = U32(zip, end + 16) + 16;
  return entry;
}

// The entry's bytes, when its deflated data inflates to exactly `entry.size` bytes.
std::optional<std::string> Inflate(const std::string& zip, const ZipEntry& entry) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out(entry.size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + entry.dataAt));
  z.avail_in = static_cast<uInt>(entry.compressedSize);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == entry.size;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  out.resize(entry.size);
  return out;
}

// One byte in the middle of the deflated image, as a bad disk or a bad proxy would change it: the
// archive no longer inflates to what its CRC promises.
void FlipCompressedByte(std::string& bundle) {
  const ZipEntry entry = OnlyEntry(bundle);
  bundle[entry.dataAt + entry.compressedSize / 2] ^= 0x5a;
}

// One byte of the signed image changed with the archive kept whole, as someone who can write to
// the CDN would do it: a bit of the deflated data whose flip changes the image without changing
// its length (a literal turned into its sibling code), then both CRCs made to match.
void ChangeImageKeepingTheArchiveWhole(std::string& bundle) {
  const ZipEntry entry = OnlyEntry(bundle);
  const std::optional<std::string> original = Inflate(bundle, entry);
  ASSERT_TRUE(original);
  const size_t end = entry.dataAt + entry.compressedSize;
  for (size_t at = entry.dataAt + entry.compressedSize / 2; at < end; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      bundle[at] ^= static_cast<char>(1 << bit);
      const std::optional<std::string> image = Inflate(bundle, entry);
      if (image && *image != *original) {
        const auto crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(image->data()), static_cast<uInt>(image->size())));
        PutU32(bundle, entry.localCrcAt, crc);
        PutU32(bundle, entry.centralCrcAt, crc);
        return;
      }
      bundle[at] ^= static_cast<char>(1 << bit);
    }
  }
  FAIL() << "no single bit of the deflated image changes it in place";
}

class GameEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tevo::test::BuildSampleRelease(dir.path()));
  }

  fs::path keys() const { return dir.path() / "keys"; }
  fs::path out() const { return dir.path() / "out"; }

  // The stored name the release's CDN file list gives `logicalName`.
  std::string StoredName(const std::string& logicalName) const {
    std::string stored = StoredNameIn(ReadFile(out() / "cdn/android/1001"), logicalName);
    if (stored.empty()) ADD_FAILURE() << logicalName << " is not in the release";
    return stored;
  }

  // A start on the data folder `data` against the CDN at `cdnUrl`, logging to `log`.
  std::vector<std::string> Launch(const fs::path& data, const std::string& cdnUrl, const fs::path& log) const {
    return {kLauncher,  "--package", (out() / "package.zip").string(), "--data", data.string(), "--setting",
            "devCdnUrl=" + cdnUrl, "--view", "off", "--log-file", log.string()};
  }

  tevo::test::TempDir dir;
};

TEST_F(GameEndToEnd, FreshDeviceUpdatesLoadsTheSignedGameAndTheGameEndsTheRun) {
  tevo::test::CdnServerProcess cdn(out() / "cdn");
  const fs::path log = dir.path() / "launcher.log";
  const auto run = tevo::test::RunToEnd(Launch(dir.path() / "data", cdn.baseUrl(), log), dir.path() / "launcher.out",
                                        kLaunchDeadline);
  const std::string text = ReadFile(log);
  EXPECT_EQ(run.exitCode, 0) << run.output;

  // The six metadata images were accepted before the game's code ran; the game lists them.
  for (const char* assembly : kAssemblies) {
    EXPECT_NE(text.find("sample game: metadata registered: " + std::string(assembly) + " ("), std::string::npos)
        << assembly << "\n" << text;
  }
  EXPECT_NE(text.find("sample game: 6 metadata images registered"), std::string::npos) << text;
  const size_t started = text.find(kStarted);
  const size_t fired = text.find(kTimerFired);
  EXPECT_NE(started, std::string::npos) << text;
  EXPECT_NE(fired, std::string::npos) << text;
  EXPECT_LT(started, fired) << text;
  // The game's tweens ran to their ends on the layer's tween pass before the run ended.
  const size_t quitting = text.find("sample game: quitting");
  EXPECT_NE(quitting, std::string::npos) << text;
  for (const char* tween : {"sample game: update screen faded out", "sample game: logo shown"}) {
    const size_t done = text.find(tween);
    EXPECT_NE(done, std::string::npos) << tween << "\n" << text;
    EXPECT_LT(started, done) << tween;
    EXPECT_LT(done, quitting) << tween;
  }
  EXPECT_EQ(text.find("RequestAssembly Error"), std::string::npos) << text;

  // The game module came over the network: its bundle is not in the package.
  const std::string served = "/android/Resources/" + StoredName(kCodeBundle);
  bool downloaded = false;
  for (const auto& line : cdn.LogLines()) downloaded = downloaded || (line.find(served) != std::string::npos && line.find(" 200 ") != std::string::npos);
  EXPECT_TRUE(downloaded) << served;
}

// The game dies of a fatal signal (a test-only build setting): the crash reporter that the boot
// started leaves a report with the build's app id and the game's role; the launcher's next start
// logs it and keeps it (without the publisher SDK there is no analytics), and a start with
// analytics on sends it as the app-crash event and removes it.
TEST_F(GameEndToEnd, ACrashOfTheGameLeavesAReportThatTheNextStartSends) {
  tevo::test::CdnServerProcess cdn(out() / "cdn");
  const fs::path data = dir.path() / "data";
  // The crash is on purpose: no core file from it (the launcher inherits the limit).
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  auto crashing = Launch(data, cdn.baseUrl(), dir.path() / "crash.log");
  crashing.insert(crashing.end(), {"--setting", "sampleGameCrash=1"});
  const auto crashed = tevo::test::RunToEnd(crashing, dir.path() / "crash.out", kLaunchDeadline);
  EXPECT_EQ(crashed.exitCode, 128 + SIGSEGV) << crashed.output;
  EXPECT_TRUE(HasLine(ReadFile(dir.path() / "crash.log"), {"sample game: raising SIGSEGV as the build asks"}));
  const fs::path report = data / "crash-report.txt";
  const std::string text = ReadFile(report);
  EXPECT_TRUE(text.starts_with("crash report\napp_id: 0123456789\nuser_id: sample-role-1001\n"
                               "reason: SIGSEGV (signal 11)\nbacktrace:\n"))
      << text;

  const fs::path log = dir.path() / "next.log";
  const auto next = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), log), dir.path() / "next.out", kLaunchDeadline);
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(HasLine(ReadFile(log), {"crash report of an earlier run: SIGSEGV (signal 11) (app id 0123456789)"}))
      << ReadFile(log);
  EXPECT_TRUE(fs::exists(report));

  tevo::test::TempDir receiverRoot;
  const fs::path received = dir.path() / "received.jsonl";
  tevo::test::CdnServerProcess receiver(receiverRoot.path(), {"--receiver", received.string()});
  const auto sent = tevo::test::RunToEnd({TEVO_ANALYTICS_PROBE, "--data", data.string(), "--receiver",
                                          receiver.baseUrl()},
                                         dir.path() / "probe.out", kLaunchDeadline);
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  bool delivered = false;
  std::ifstream in(received);
  for (std::string line; std::getline(in, line);) {
    const auto event = nlohmann::ordered_json::parse(line);
    if (event["event"] != "app_crash") continue;
    delivered = true;
    EXPECT_EQ(event["properties"]["crash_reason"], "SIGSEGV (signal 11)");
    EXPECT_EQ(event["properties"]["crash_app_id"], "0123456789");
    EXPECT_EQ(event["properties"]["crash_user_id"], "sample-role-1001");
    EXPECT_FALSE(event["properties"]["crash_backtrace"].get<std::string>().empty());
  }
  EXPECT_TRUE(delivered);
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(GameEndToEnd, DamagedCodeBundleNeverRunsAndIsRetriedUntilItIsWhole) {
  struct Damage {
    const char* what;
    void (*apply)(std::string& bundle);
  };
  const Damage damages[] = {
      {"a byte of the deflated image", FlipCompressedByte},
      {"a byte of the signed image, the archive kept whole", ChangeImageKeepingTheArchiveWhole},
  };
  const std::string storedName = StoredName(kCodeBundle);
  // The release manifest's SHA-256 of the bundle refuses it before it is stored.
  const std::string error = "UpdateState OnResource refused !!! name = " + storedName;
  const fs::path onCdn = out() / "cdn/android/Resources" / storedName;
  const std::string good = ReadFile(onCdn);
  ASSERT_FALSE(good.empty());

  int index = 0;
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string bad = good;
    damage.apply(bad);
    // Of the same length, so that only its content tells it from the good one.
    ASSERT_EQ(bad.size(), good.size());
    ASSERT_NE(bad, good);
    ReplaceFile(onCdn, bad);

    tevo::test::CdnServerProcess cdn(out() / "cdn");
    const fs::path data = dir.path() / ("data-" + std::to_string(index));
    const fs::path log = dir.path() / ("launcher-" + std::to_string(index) + ".log");
    ++index;
    tevo::test::ChildProcess launcher(Launch(data, cdn.baseUrl(), log), log.string() + ".out");
    PollFor([&] { return HasLine(ReadFile(log), {error}) || launcher.HasExited(); }, kLaunchDeadline);
    std::string text = ReadFile(log);
    ASSERT_TRUE(HasLine(text, {error, "is not the release manifest's"})) << text << launcher.Output();
    EXPECT_FALSE(fs::exists(data / "tevo/android" / storedName)) << "the damaged bundle was stored";
    EXPECT_EQ(text.find(kStarted), std::string::npos) << text;
    EXPECT_FALSE(launcher.HasExited()) << launcher.Output();

    // The update is still trying: it fetches the bundle again, and once the CDN serves it whole,
    // it is stored, the game starts and ends the run.
    ReplaceFile(onCdn, good);
    const std::optional<int> exitCode = launcher.WaitForExit(kLaunchDeadline);
    ASSERT_TRUE(exitCode) << launcher.Output();
    EXPECT_EQ(*exitCode, 0) << launcher.Output();
    text = ReadFile(log);
    EXPECT_NE(text.find(kStarted), std::string::npos) << text;
    EXPECT_NE(text.find(kTimerFired), std::string::npos) << text;
    ReplaceFile(onCdn, good);
  }
}

// How many lines of `text` hold `part`.
size_t CountLines(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, text.find('\n', at))) ++count;
  return count;
}

// A release whose code bundle holds the sample game's signed module first and a refused image
// (the same one with its last byte changed) second, built by tevo-pack from the sample content
// with that bundle as a content file: the module must never run, and retrying the bundle must
// not load it again and again.
TEST_F(GameEndToEnd, ACodeBundleWithARefusedSecondEntryNeverRunsAndKeepsNoModuleOpen) {
  const std::string good = ReadFile(out() / "cdn/android/Resources" / StoredName(kCodeBundle));
  const std::optional<std::string> image = Inflate(good, OnlyEntry(good));
  ASSERT_TRUE(image);
  std::string refused = *image;
  refused.back() ^= 1;
  const fs::path content = dir.path() / "content";
  fs::copy(kSampleRelease / "content", content, fs::copy_options::recursive);
  WriteFile(content / kCodeBundle, tevo::test::StoredZip({{kCodeBundle, *image}, {std::string(kCodeBundle) + "-more", refused}}));
  auto config = nlohmann::ordered_json::parse(tevo::test::SampleReleaseConfig());
  auto& bundles = config["bundles"];
  bundles.erase(std::remove_if(bundles.begin(), bundles.end(), [](const auto& b) { return b["kind"] == "module"; }),
                bundles.end());
  WriteFile(dir.path() / "mixed.json", config.dump(2));
  const fs::path mixed = dir.path() / "mixed";
  const auto build = tevo::test::RunToEnd({kPack, "build", "--content", content.string(), "--config",
                                           (dir.path() / "mixed.json").string(), "--out", mixed.string(),
                                           "--signing-key", (keys() / "signing.key").string()},
                                          dir.path() / "mixed.out", kToolDeadline);
  ASSERT_EQ(build.exitCode, 0) << build.output;

  tevo::test::CdnServerProcess cdn(mixed / "cdn");
  const fs::path log = dir.path() / "mixed.log";
  std::vector<std::string> command = Launch(dir.path() / "data", cdn.baseUrl(), log);
  command[2] = (mixed / "package.zip").string();
  tevo::test::ChildProcess launcher(command, log.string() + ".out");
  const std::string error = std::string("GameState RequestAssembly Error : ") + kCodeBundle + ", Msg = code refused";
  PollFor([&] { return HasLine(ReadFile(log), {error}) || launcher.HasExited(); }, kLaunchDeadline);
  ASSERT_TRUE(HasLine(ReadFile(log), {error, "bad signature"})) << ReadFile(log) << launcher.Output();
  EXPECT_TRUE(HasLine(ReadFile(log), {error, "(entry game-dll-more)"})) << ReadFile(log);

  // The game state goes on trying the bundle every other frame; for a second, at 60 frames a
  // second, nothing of it may be loaded.
  const std::string pid = std::to_string(launcher.pid());
  size_t memoryFiles = tevo::test::OpenMemoryFiles(pid);
  PollFor([&] {
    memoryFiles = std::max(memoryFiles, tevo::test::OpenMemoryFiles(pid));
    return memoryFiles > 0 || launcher.HasExited();
  }, 1s);
  EXPECT_FALSE(launcher.HasExited()) << launcher.Output();
  EXPECT_EQ(memoryFiles, 0u) << "memory files of loaded modules";
  EXPECT_EQ(CountLines(ReadFile(log), kStarted), 0u) << ReadFile(log);
  EXPECT_EQ(launcher.Stop(SIGTERM, 5s), 128 + SIGTERM) << launcher.Output();
}

// A device whose downloaded code or metadata bundle was damaged after an update (a byte flipped
// on its disk): the next start fetches that bundle again instead of retrying the damaged file,
// and the game runs.
TEST_F(GameEndToEnd, ADamagedDownloadedBundleIsFetchedAgainAndTheGameRuns) {
  struct Damage {
    const char* bundle;
    void (*apply)(std::string& bundle);
    const char* reason;
  };
  const Damage damages[] = {
      {kCodeBundle, FlipCompressedByte, "cannot read entry game-dll"},
      {"tevo-baselib-dll", ChangeImageKeepingTheArchiveWhole, "metadata refused: SIGNATURE_INVALID"},
  };
  tevo::test::CdnServerProcess cdn(out() / "cdn");
  const fs::path data = dir.path() / "data";
  const auto first = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), dir.path() / "first.log"),
                                          dir.path() / "first.out", kLaunchDeadline);
  ASSERT_EQ(first.exitCode, 0) << first.output;

  int index = 0;
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.bundle);
    const std::string storedName = StoredName(damage.bundle);
    const fs::path onDevice = data / "tevo/android" / storedName;
    const std::string good = ReadFile(onDevice);
    ASSERT_FALSE(good.empty());
    std::string bad = good;
    damage.apply(bad);
    ASSERT_NE(bad, good);
    WriteFile(onDevice, bad);

    const std::string served = "GET /android/Resources/" + storedName + " 200 ";
    auto fetches = [&] {
      size_t n = 0;
      for (const auto& line : cdn.LogLines()) n += line.find(served) != std::string::npos ? 1 : 0;
      return n;
    };
    const size_t fetched = fetches();
    const fs::path log = dir.path() / ("again-" + std::to_string(index++) + ".log");
    const auto run = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), log), log.string() + ".out", kLaunchDeadline);
    const std::string text = ReadFile(log);
    EXPECT_EQ(run.exitCode, 0) << run.output << text;
    EXPECT_NE(text.find(kStarted), std::string::npos) << text;
    EXPECT_EQ(CountLines(text, std::string("GameState RequestAssembly Error : ") + damage.bundle), 1u) << text;
    EXPECT_TRUE(HasLine(text, {std::string("GameState RequestAssembly Error : ") + damage.bundle, damage.reason})) << text;
    EXPECT_TRUE(ReadFile(onDevice) == good) << "the stored copy is the CDN's";
    // The server logs a request once it has sent the response, which may be after the launcher
    // has it.
    PollFor([&] { return fetches() > fetched; }, 5s);
    EXPECT_EQ(fetches(), fetched + 1) << "fetched once more";
  }
}

// A studio's whole rollback with the tools: release 1001, then 1002 with changed content, each
// published into the live tree; a player runs 1002; 'tevo-pack rollback' puts 1001's content live
// as 1003 in one step. The player, whose floor is now 1002, updates to 1003, gets 1001's content
// back and the game runs.
TEST_F(GameEndToEnd, ARollbackByTevoPackUpdatesThePlayerOfTheNewerReleaseAndTheGameRuns) {
  const fs::path content = dir.path() / "content-1002";
  fs::copy(kSampleRelease / "content", content, fs::copy_options::recursive);
  const std::string items = ReadFile(kSampleRelease / "content/config/items.json");
  const std::string changedItems = items + "\n";
  WriteFile(content / "config/items.json", changedItems);
  auto config = nlohmann::ordered_json::parse(tevo::test::SampleReleaseConfig());
  config["version"]["resVersion"] = 1002;
  WriteFile(dir.path() / "release-1002.json", config.dump(2));
  const fs::path signing = keys() / "signing.key";
  const fs::path live = dir.path() / "live";
  auto pack = [&](const std::vector<std::string>& args, const std::string& step) {
    std::vector<std::string> argv{kPack};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = tevo::test::RunToEnd(argv, dir.path() / (step + ".out"), kToolDeadline);
    EXPECT_EQ(run.exitCode, 0) << step << "\n" << run.output;
    return run.exitCode == 0;
  };
  ASSERT_TRUE(pack({"build", "--content", content.string(), "--config", (dir.path() / "release-1002.json").string(),
                    "--out", (dir.path() / "out-1002").string(), "--signing-key", signing.string()},
                   "build-1002"));
  ASSERT_TRUE(pack({"publish", out().string(), live.string()}, "publish-1001"));
  ASSERT_TRUE(pack({"publish", (dir.path() / "out-1002").string(), live.string()}, "publish-1002"));

  tevo::test::CdnServerProcess cdn(live);
  const fs::path data = dir.path() / "data";
  const auto ran = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), dir.path() / "run-1002.log"),
                                        dir.path() / "run-1002.out", kLaunchDeadline);
  ASSERT_EQ(ran.exitCode, 0) << ran.output;
  ASSERT_NE(ReadFile(dir.path() / "run-1002.log").find(kStarted), std::string::npos);
  const std::string items1002 = StoredNameIn(ReadFile(live / "android/1002"), "config/items.json");
  ASSERT_EQ(ReadFile(data / "tevo/android" / items1002), changedItems);

  ASSERT_TRUE(pack({"rollback", out().string(), live.string(), "--out", (dir.path() / "out-1003").string(),
                    "--signing-key", signing.string()},
                   "rollback"));
  const fs::path log = dir.path() / "run-1003.log";
  const auto run = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), log), dir.path() / "run-1003.out", kLaunchDeadline);
  const std::string text = ReadFile(log);
  EXPECT_EQ(run.exitCode, 0) << run.output << text;
  EXPECT_NE(text.find(kStarted), std::string::npos) << text;
  EXPECT_NE(text.find(kTimerFired), std::string::npos) << text;
  EXPECT_EQ(text.find("refused"), std::string::npos) << text;
  const std::string list1003 = ReadFile(live / "android/1003");
  const std::string items1003 = StoredNameIn(list1003, "config/items.json");
  EXPECT_EQ(items1003, StoredNameIn(ReadFile(live / "android/1001"), "config/items.json")) << "1001's stored file";
  EXPECT_EQ(ReadFile(data / "tevo/android" / items1003), items);
  const std::string code = StoredNameIn(list1003, kCodeBundle);
  EXPECT_EQ(ReadFile(data / "tevo/android" / code), ReadFile(live / "android/Resources" / code));
  bool asked = false;
  for (const auto& line : cdn.LogLines()) asked = asked || line.find("/android/1003.manifest") != std::string::npos;
  EXPECT_TRUE(asked) << "the player took the rollback's signed manifest";
}

// A bundle archive made `size` bytes long by a comment at its end, which zip readers skip: the
// file then passes a length check under the name of a longer file.
std::string PaddedTo(std::string zip, size_t size) {
  EXPECT_LE(zip.size(), size);
  EXPECT_EQ(U16(zip, zip.size() - 2), 0u) << "the archive has a comment already";
  const size_t pad = size - zip.size();
  zip[zip.size() - 2] = static_cast<char>(pad & 0xff);
  zip[zip.size() - 1] = static_cast<char>(pad >> 8);
  zip.append(pad, '\0');
  return zip;
}

// Releases of the sample game signed with one key, published into one CDN tree as a team does it
// release after release: 1001 (the old one), then 1002 (the current one, the same content under a
// new resource version); and 1002 once more, signed with another key, in a tree of its own.
class SignedReleaseEndToEnd : public GameEndToEnd {
 protected:
  static constexpr int kOld = 1001;
  static constexpr int kCurrent = 1002;

  void SetUp() override {
    GameEndToEnd::SetUp();  // builds 1001 into out()
    oldVersion = ReadFile(out() / "cdn/android/version");
    Build(kCurrent, out(), keys());
    const auto otherKeys = tevo::test::RunToEnd({kPack, "keygen", "--out", (dir.path() / "other-keys").string()},
                                                dir.path() / "other-keygen.out", kToolDeadline);
    ASSERT_EQ(otherKeys.exitCode, 0) << otherKeys.output;
    Build(kCurrent, dir.path() / "foreign", dir.path() / "other-keys");
  }

  // Release `resVersion` of the sample game into `to`, signed with the key in `keyFolder`; with
  // `module`, that game module in place of the sample game's.
  void Build(int resVersion, const fs::path& to, const fs::path& keyFolder, const std::string& module = "") {
    auto config = nlohmann::ordered_json::parse(tevo::test::SampleReleaseConfig());
    config["version"]["resVersion"] = resVersion;
    if (!module.empty()) {
      for (auto& bundle : config["bundles"]) {
        if (bundle["kind"] == "module") bundle["source"] = module;
      }
    }
    const fs::path file = dir.path() / ("release-" + std::to_string(resVersion) + ".json");
    WriteFile(file, config.dump(2));
    const auto build = tevo::test::RunToEnd({kPack, "build", "--content", (kSampleRelease / "content").string(),
                                             "--config", file.string(), "--out", to.string(), "--signing-key",
                                             (keyFolder / "signing.key").string()},
                                            dir.path() / ("build-" + std::to_string(resVersion) + ".out"), kToolDeadline);
    ASSERT_EQ(build.exitCode, 0) << build.output;
  }

  fs::path android() const { return out() / "cdn/android"; }
  std::string Stored(int resVersion, const std::string& logicalName) const {
    return StoredNameIn(ReadFile(android() / std::to_string(resVersion)), logicalName);
  }
  std::string Resource(const std::string& stored) const { return ReadFile(android() / "Resources" / stored); }
  // The signed head of the release manifest of `resVersion`: what a device that ran it keeps as
  // its floor.
  std::string Head(int resVersion) const {
    return ReadFile(android() / (std::to_string(resVersion) + ".manifest")).substr(0, 176);
  }

  // A full start against the untouched tree: the device has run the current release.
  void RunCurrent(const fs::path& data) {
    tevo::test::CdnServerProcess cdn(out() / "cdn");
    const auto run = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), data.string() + "-first.log"),
                                          data.string() + "-first.out", kLaunchDeadline);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_NE(ReadFile(data.string() + "-first.log").find(kStarted), std::string::npos);
  }

  std::string oldVersion;
};

// Whoever controls the CDN serves files that the release key once signed, or changes files: the
// device takes none of it, runs no code, stores no changed file, and its log says why.
TEST_F(SignedReleaseEndToEnd, NoRollbackSwapOrChangedFileFromTheCdnIsTaken) {
  struct Attack {
    const char* what;
    bool afterARun;  // the device ran the current release before
    std::function<void(const fs::path& android)> apply;
    std::function<std::string()> reason;
    std::string changedFile;  // stored name of a file served changed; it must not be stored
  };
  const std::string code = Stored(kCurrent, kCodeBundle);
  ASSERT_EQ(code, Stored(kOld, kCodeBundle)) << "the same code is the same bundle in every release";
  // An older release whose game module was another build, signed with the same key: its code
  // bundle is a well signed image for the same bundle. The attacker pads it to the current
  // bundle's length (that older module is the smaller one).
  const fs::path olderTree = dir.path() / "older-900";
  Build(900, olderTree, keys(), TEVO_OTHER_MODULE);
  const std::string oldBundle = ReadFile(
      olderTree / "cdn/android/Resources" / StoredNameIn(ReadFile(olderTree / "cdn/android/900"), kCodeBundle));
  ASSERT_LE(oldBundle.size(), Resource(code).size());
  ASSERT_NE(oldBundle, Resource(code));
  // Of the metadata bundles the device downloads, one shorter than another takes its place.
  std::string from, to;
  const char* const downloaded[] = {"tevo-bundleio-dll", "tevo-enginecore-dll", "tevo-baselib-dll", "tevo-skeleton-dll"};
  for (const char* a : downloaded) {
    for (const char* b : downloaded) {
      if (from.empty() && Resource(Stored(kCurrent, a)).size() < Resource(Stored(kCurrent, b)).size()) {
        from = Stored(kCurrent, a);
        to = Stored(kCurrent, b);
      }
    }
  }
  ASSERT_FALSE(from.empty());
  const std::string resource = Stored(kCurrent, "config/items.json");
  ASSERT_FALSE(resource.empty());
  const auto refusedBody = [](std::string stored) {
    return [stored] { return "UpdateState OnResource refused !!! name = " + stored + " : SHA-256 "; };
  };
  const Attack attacks[] = {
      {"rollback by list: the file list of an older release of other code", false,
       [&](const fs::path& a) { ReplaceFile(a / std::to_string(kCurrent), ReadFile(olderTree / "cdn/android/900")); },
       [] { return std::string("ResUpdateHelper OnFileList refused: its SHA-256 is not the release manifest's"); }, ""},
      {"rollback by the whole old release", true, [&](const fs::path& a) { ReplaceFile(a / "version", oldVersion); },
       [] { return std::string("VersionHelper OnVersion version file of resource version 1001 refused: older than 1002"); },
       ""},
      {"rollback by the old code bundle padded under the current name", false,
       [&](const fs::path& a) {
         ReplaceFile(a / "Resources" / code, PaddedTo(oldBundle, Resource(code).size()));
       },
       refusedBody(code), code},
      {"metadata swap", false,
       [&](const fs::path& a) { ReplaceFile(a / "Resources" / to, PaddedTo(Resource(from), Resource(to).size())); },
       refusedBody(to), to},
      {"a resource changed, same length", false,
       [&](const fs::path& a) {
         std::string bytes = Resource(resource);
         bytes[bytes.size() / 2] ^= 1;
         ReplaceFile(a / "Resources" / resource, bytes);
       },
       refusedBody(resource), resource},
      {"a manifest signed with another key", false,
       [&](const fs::path& a) {
         ReplaceFile(a / "1002.manifest", ReadFile(dir.path() / "foreign/cdn/android/1002.manifest"));
       },
       [] { return std::string("VersionHelper OnManifest refused: bad signature"); }, ""},
      {"an older manifest", true,
       [&](const fs::path& a) { ReplaceFile(a / "1002.manifest", ReadFile(a / "1001.manifest")); },
       [] { return std::string("VersionHelper OnManifest refused: release manifest of resource version 1001 refused: "
                               "older than 1002"); },
       ""},
  };

  int index = 0;
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.what);
    const fs::path caseDir = dir.path() / ("attack-" + std::to_string(index++));
    const fs::path data = caseDir / "data";
    fs::create_directories(caseDir);
    if (attack.afterARun) RunCurrent(data);
    fs::copy(out() / "cdn", caseDir / "cdn", fs::copy_options::recursive);
    attack.apply(caseDir / "cdn/android");
    const std::string changed = attack.changedFile.empty() ? "" : ReadFile(caseDir / "cdn/android/Resources" / attack.changedFile);

    tevo::test::CdnServerProcess cdn(caseDir / "cdn");
    const fs::path log = caseDir / "launcher.log";
    tevo::test::ChildProcess launcher(Launch(data, cdn.baseUrl(), log), log.string() + ".out");
    const std::string reason = attack.reason();
    PollFor([&] { return HasLine(ReadFile(log), {reason}) || launcher.HasExited(); }, kLaunchDeadline);
    // Refused again on the next try: a refusal is a failed download, not the end of the start.
    PollFor([&] { return CountLines(ReadFile(log), reason) >= 2 || launcher.HasExited(); }, kLaunchDeadline);
    const std::string text = ReadFile(log);
    EXPECT_GE(CountLines(text, reason), 2u) << text << launcher.Output();
    EXPECT_FALSE(launcher.HasExited()) << launcher.Output();
    EXPECT_EQ(text.find(kStarted), std::string::npos) << text;
    EXPECT_EQ(text.find("GameState OnEnter"), std::string::npos) << text;
    if (!attack.changedFile.empty()) {
      EXPECT_NE(ReadFile(data / "tevo/android" / attack.changedFile), changed) << "the changed file was stored";
    }
    EXPECT_EQ(launcher.Stop(SIGTERM, 5s), 128 + SIGTERM) << launcher.Output();
  }
}

// A studio takes a bad release back by publishing the old content again under a new resource
// version: the device, which has run the bad one, updates to it and runs it.
TEST_F(SignedReleaseEndToEnd, AStudioRollbackUnderANewResourceVersionUpdatesAndRuns) {
  const fs::path data = dir.path() / "data";
  RunCurrent(data);
  Build(1003, out(), keys());
  tevo::test::CdnServerProcess cdn(out() / "cdn");
  const fs::path log = dir.path() / "rollback.log";
  const auto run = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), log), dir.path() / "rollback.out", kLaunchDeadline);
  const std::string text = ReadFile(log);
  EXPECT_EQ(run.exitCode, 0) << run.output << text;
  EXPECT_NE(text.find(kStarted), std::string::npos) << text;
  EXPECT_EQ(text.find("refused"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(data / "releasefloor"), Head(1003)) << "the floor is the signed head of 1003's manifest";
  EXPECT_EQ(ReadFile(data / "tevo/android" / Stored(1003, kCodeBundle)), Resource(Stored(1003, kCodeBundle)));
}

// How many resource files the CDN at `cdn` has served.
size_t ResourcesServed(tevo::test::CdnServerProcess& cdn) {
  size_t served = 0;
  for (const auto& line : cdn.LogLines()) served += line.find("GET /android/Resources/") != std::string::npos ? 1 : 0;
  return served;
}

// A release that changes nothing but its resource version: 'tevo-pack diff' has no file for a
// player to download, and a device that ran the earlier one downloads none, takes the new one as
// its floor and runs the game.
TEST_F(SignedReleaseEndToEnd, AReleaseThatChangesOnlyItsResourceVersionDownloadsNothingAndRuns) {
  // The index of 1001 as it was built (the build of 1002 replaced the one in out()).
  Build(kOld, dir.path() / "release-1001", keys());
  const auto diff = tevo::test::RunToEnd({kPack, "diff", (dir.path() / "release-1001/manifest.json").string(),
                                          (out() / "manifest.json").string()},
                                         dir.path() / "diff.out", kToolDeadline);
  ASSERT_EQ(diff.exitCode, 0) << diff.output;
  EXPECT_NE(diff.output.find("a player on 1001 downloads 0 files, 0 bytes"), std::string::npos) << diff.output;

  // The device runs 1001 first: the CDN tree with 1001 live.
  const fs::path data = dir.path() / "data";
  const fs::path live1001 = dir.path() / "live-1001";
  fs::copy(out() / "cdn", live1001, fs::copy_options::recursive);
  ReplaceFile(live1001 / "android/version", oldVersion);
  {
    tevo::test::CdnServerProcess cdn(live1001);
    const auto first = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), dir.path() / "first.log"),
                                            dir.path() / "first.out", kLaunchDeadline);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_GT(ResourcesServed(cdn), 0u) << "a fresh device downloads the release";
    ASSERT_EQ(ReadFile(data / "releasefloor"), Head(kOld));
  }

  tevo::test::CdnServerProcess cdn(out() / "cdn");
  const fs::path log = dir.path() / "second.log";
  const auto run = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), log), dir.path() / "second.out", kLaunchDeadline);
  const std::string text = ReadFile(log);
  EXPECT_EQ(run.exitCode, 0) << run.output << text;
  EXPECT_NE(text.find(kStarted), std::string::npos) << text;
  EXPECT_EQ(text.find("refused"), std::string::npos) << text;
  EXPECT_EQ(ResourcesServed(cdn), 0u) << "a file was downloaded";
  EXPECT_EQ(ReadFile(data / "releasefloor"), Head(kCurrent));
}

// The floor file of a device that has run the current release, damaged or raised by hand: none of
// it stops the game from starting against the signed release the CDN serves, the log says once
// that the file proves nothing, and the update puts the proven floor back. The floor the device
// did prove still refuses an older signed release.
TEST_F(SignedReleaseEndToEnd, ADamagedOrRaisedFloorNeverStopsTheGameAndARealRollbackIsStillRefused) {
  const fs::path ran = dir.path() / "ran-current";
  RunCurrent(ran);
  ASSERT_EQ(ReadFile(ran / "releasefloor"), Head(kCurrent));
  const std::string foreignHead = ReadFile(dir.path() / "foreign/cdn/android/1002.manifest").substr(0, Head(kCurrent).size());
  struct Floor {
    const char* what;
    std::function<void(const fs::path& floor)> apply;
    bool rollback;  // the CDN serves the old release instead of the current one
  };
  const auto text = [](std::string bytes) {
    return [bytes](const fs::path& floor) { ReplaceFile(floor, bytes); };
  };
  const Floor floors[] = {
      {"garbage", text("\x01\xfe not a release record \x7f"), false},
      {"a number above any release", text("999999"), false},
      {"empty", text(""), false},
      {"a folder",
       [](const fs::path& floor) {
         fs::remove(floor);
         fs::create_directories(floor / "inside");
         WriteFile(floor / "inside/file", "x");
       },
       false},
      {"a head cut short", text(Head(kCurrent).substr(0, 100)), false},
      {"the head of a release signed with another key", text(foreignHead), false},
      {"a head with a raised resource version",
       [&](const fs::path& floor) {
         std::string head = Head(kCurrent);
         PutU32(head, 72, 999999);
         ReplaceFile(floor, head);
       },
       false},
      {"a megabyte of garbage", text(std::string(1 << 20, 'x')), false},
      {"the proven floor, and the old release served", [](const fs::path&) {}, true},
  };
  int index = 0;
  for (const Floor& floor : floors) {
    SCOPED_TRACE(floor.what);
    const fs::path caseDir = dir.path() / ("floor-" + std::to_string(index++));
    const fs::path data = caseDir / "data";
    fs::create_directories(caseDir);
    fs::copy(ran, data, fs::copy_options::recursive);
    floor.apply(data / "releasefloor");
    fs::copy(out() / "cdn", caseDir / "cdn", fs::copy_options::recursive);
    if (floor.rollback) ReplaceFile(caseDir / "cdn/android/version", oldVersion);

    tevo::test::CdnServerProcess cdn(caseDir / "cdn");
    const fs::path log = caseDir / "launcher.log";
    tevo::test::ChildProcess launcher(Launch(data, cdn.baseUrl(), log), log.string() + ".out");
    if (floor.rollback) {
      const std::string reason = "VersionHelper OnVersion version file of resource version 1001 refused: older than 1002";
      PollFor([&] { return CountLines(ReadFile(log), reason) >= 2 || launcher.HasExited(); }, kLaunchDeadline);
      EXPECT_GE(CountLines(ReadFile(log), reason), 2u) << ReadFile(log) << launcher.Output();
      EXPECT_EQ(ReadFile(log).find(kStarted), std::string::npos);
      EXPECT_EQ(launcher.Stop(SIGTERM, 5s), 128 + SIGTERM) << launcher.Output();
      EXPECT_EQ(ReadFile(data / "releasefloor"), Head(kCurrent)) << "the proven floor is kept";
      continue;
    }
    const std::optional<int> exitCode = launcher.WaitForExit(kLaunchDeadline);
    ASSERT_TRUE(exitCode) << launcher.Output();
    EXPECT_EQ(*exitCode, 0) << launcher.Output();
    const std::string logged = ReadFile(log);
    EXPECT_NE(logged.find(kStarted), std::string::npos) << logged;
    EXPECT_EQ(CountLines(logged, "ReleaseFloor " + (data / "releasefloor").string() + " proves no release"), 1u)
        << logged;
    EXPECT_EQ(ReadFile(data / "releasefloor"), Head(kCurrent)) << "the update proves the floor again";
  }
}

}  // namespace

// Delta updates: the sample game with two large asset bundles, released as 1001, then as 1002
// with the bundles changed in a few places (and one config file by a byte), built with patches
// from 1001; both published into one live tree as a team does it. A device runs 1001 first.
class PatchEndToEnd : public GameEndToEnd {
 protected:
  static constexpr const char* kLevel = "bundles/level.bin";
  static constexpr const char* kWorld = "bundles/world.bin";

  void SetUp() override {
    GameEndToEnd::SetUp();
    std::mt19937 random(11);
    auto randomBytes = [&random](size_t size) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      return bytes;
    };
    const fs::path content1 = dir.path() / "content-1001", content2 = dir.path() / "content-1002";
    fs::copy(kSampleRelease / "content", content1, fs::copy_options::recursive);
    WriteFile(content1 / kLevel, randomBytes(1'500'000));
    WriteFile(content1 / kWorld, randomBytes(800'000));
    fs::copy(content1, content2, fs::copy_options::recursive);
    std::string level = ReadFile(content1 / kLevel);
    for (size_t at : {10'000u, 700'000u, 1'400'000u}) level.replace(at, 4000, randomBytes(4000));
    WriteFile(content2 / kLevel, level);
    std::string world = ReadFile(content1 / kWorld);
    world.replace(400'000, 8000, randomBytes(8000));
    WriteFile(content2 / kWorld, world);
    WriteFile(content2 / "config/items.json", ReadFile(content1 / "config/items.json") + "\n");
    Build(1001, content1, dir.path() / "out-1001", {});
    Build(1002, content2, dir.path() / "out-1002", dir.path() / "out-1001");
    Pack({"publish", (dir.path() / "out-1001").string(), live().string()}, "publish-1001");
    {
      tevo::test::CdnServerProcess cdn(live());
      Run(v1Data(), cdn, "v1");
      ASSERT_GT(ResourcesServedOf(cdn), 0u);
    }
    Pack({"publish", (dir.path() / "out-1002").string(), live().string()}, "publish-1002");
  }

  void Pack(const std::vector<std::string>& args, const std::string& step) {
    std::vector<std::string> argv{kPack};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = tevo::test::RunToEnd(argv, dir.path() / (step + ".out"), kToolDeadline);
    ASSERT_EQ(run.exitCode, 0) << step << "\n" << run.output;
  }

  void Build(int resVersion, const fs::path& content, const fs::path& to, const fs::path& patchFrom) {
    auto config = nlohmann::ordered_json::parse(tevo::test::SampleReleaseConfig());
    config["version"]["resVersion"] = resVersion;
    const fs::path file = dir.path() / ("release-" + std::to_string(resVersion) + ".json");
    WriteFile(file, config.dump(2));
    std::vector<std::string> args{"build", "--content", content.string(), "--config", file.string(), "--out",
                                  to.string(), "--signing-key", (keys() / "signing.key").string()};
    if (!patchFrom.empty()) {
      args.push_back("--patch-from");
      args.push_back(patchFrom.string());
    }
    Pack(args, "build-" + std::to_string(resVersion));
  }

  static size_t ResourcesServedOf(tevo::test::CdnServerProcess& cdn) {
    size_t served = 0;
    for (const auto& line : cdn.LogLines()) served += line.find("GET /android/Resources/") != std::string::npos ? 1 : 0;
    return served;
  }

  // The bytes of the answers to requests under `prefix` (a log line: "GET PATH STATUS BYTES ...").
  static uint64_t BytesServed(tevo::test::CdnServerProcess& cdn, const std::string& prefix) {
    uint64_t bytes = 0;
    for (const auto& line : cdn.LogLines()) {
      std::istringstream in(line);
      std::string method, path, status;
      uint64_t size = 0;
      in >> method >> path >> status >> size;
      if (path.rfind(prefix, 0) == 0) bytes += size;
    }
    return bytes;
  }

  // Whether the CDN answered a request for `path` with 200.
  static bool Served(tevo::test::CdnServerProcess& cdn, const std::string& path) {
    for (const auto& line : cdn.LogLines()) {
      if (line.find("GET " + path + " 200") != std::string::npos) return true;
    }
    return false;
  }

  // A start on `data`; the game runs. The log's text.
  std::string Run(const fs::path& data, tevo::test::CdnServerProcess& cdn, const std::string& name) {
    const fs::path log = dir.path() / (name + ".log");
    const auto run = tevo::test::RunToEnd(Launch(data, cdn.baseUrl(), log), dir.path() / (name + ".out"), kLaunchDeadline);
    const std::string text = ReadFile(log);
    EXPECT_EQ(run.exitCode, 0) << name << "\n" << run.output << text;
    EXPECT_NE(text.find(kStarted), std::string::npos) << name << "\n" << text;
    return text;
  }

  // A copy of the device that ran 1001.
  fs::path DeviceOn1001(const std::string& name) const {
    const fs::path data = dir.path() / name;
    fs::copy(v1Data(), data, fs::copy_options::recursive);
    return data;
  }

  // Every file of 1002's list that the device downloaded is byte-identical to the live tree's,
  // and the changed ones are all there.
  void ExpectRelease1002(const fs::path& data) const {
    const std::string list = ReadFile(live() / "android/1002");
    for (size_t at = 4; at + 12 <= list.size(); at += 12) {
      const std::string stored = std::to_string(static_cast<int64_t>(U32(list, at + 4) | uint64_t(U32(list, at + 8)) << 32));
      if (!fs::exists(data / "tevo/android" / stored)) continue;  // shipped in the package
      EXPECT_EQ(ReadFile(data / "tevo/android" / stored), ReadFile(live() / "android/Resources" / stored)) << stored;
    }
    for (const char* name : {kLevel, kWorld, "config/items.json"}) {
      const std::string stored = StoredNameIn(list, name);
      EXPECT_EQ(ReadFile(data / "tevo/android" / stored), ReadFile(live() / "android/Resources" / stored)) << name;
    }
  }

  std::string Stored(int resVersion, const std::string& name) const {
    return StoredNameIn(ReadFile(live() / "android" / std::to_string(resVersion)), name);
  }
  std::string PatchOf(const std::string& name) const {
    return "Patches/" + Stored(1001, name) + "-" + Stored(1002, name);
  }
  fs::path live() const { return dir.path() / "live"; }
  fs::path v1Data() const { return dir.path() / "data-1001"; }
};

// The device on 1001 fetches each changed file as its patch: the bytes it receives are the
// patches' (far below the files'), every file is 1002's, and the game runs.
TEST_F(PatchEndToEnd, ADeviceOnTheEarlierReleaseDownloadsThePatchesAndRunsTheNewRelease) {
  for (const char* name : {kLevel, kWorld}) ASSERT_TRUE(fs::exists(live() / "android" / PatchOf(name))) << name;
  uint64_t patchBytes = 0, wholeBytes = 0;
  for (const auto& entry : fs::directory_iterator(live() / "android/Patches")) {
    const std::string file = entry.path().filename().string();
    if (file.ends_with("-" + Stored(1002, kLevel)) || file.ends_with("-" + Stored(1002, kWorld)) ||
        file.ends_with("-" + Stored(1002, "config/items.json"))) {
      patchBytes += fs::file_size(entry.path());
    }
  }
  for (const char* name : {kLevel, kWorld, "config/items.json"}) {
    wholeBytes += fs::file_size(live() / "android/Resources" / Stored(1002, name));
  }
  const fs::path data = DeviceOn1001("data");
  tevo::test::CdnServerProcess cdn(live());
  const std::string text = Run(data, cdn, "patched");
  EXPECT_EQ(text.find("given up"), std::string::npos) << text;
  EXPECT_EQ(ResourcesServedOf(cdn), 0u) << "a whole file was downloaded";
  const uint64_t received = BytesServed(cdn, "/android/Resources/") + BytesServed(cdn, "/android/Patches/");
  EXPECT_EQ(received, patchBytes) << "the patches and nothing else";
  EXPECT_LT(received * 20, wholeBytes) << received << " bytes received for " << wholeBytes << " bytes of files";
  ExpectRelease1002(data);

  const auto diff = tevo::test::RunToEnd({kPack, "diff", (dir.path() / "out-1001").string(),
                                          (dir.path() / "out-1002").string()},
                                         dir.path() / "diff.out", kToolDeadline);
  ASSERT_EQ(diff.exitCode, 0) << diff.output;
  EXPECT_NE(diff.output.find("a player on 1001 downloads 3 files, " + std::to_string(wholeBytes) + " bytes; with patches " +
                             std::to_string(patchBytes) + " bytes (3 files as patches)"),
            std::string::npos)
      << diff.output;
}

// Every way a patch can fail ends in the whole file, with one log line, and the game runs; a
// patch is never applied to an old file that failed its check.
TEST_F(PatchEndToEnd, APatchThatCannotServeEndsInTheWholeFileAndTheGameRuns) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& data, const fs::path& tree)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"a damaged old file",
       [this](const fs::path& data, const fs::path&) {
         const fs::path old = data / "tevo/android" / Stored(1001, kLevel);
         std::string bytes = ReadFile(old);
         bytes[bytes.size() / 2] ^= 0x20;
         ReplaceFile(old, bytes);
       },
       "the old file failed its check"},
      {"a patch cut short",
       [this](const fs::path&, const fs::path& tree) {
         const fs::path patch = tree / "android" / PatchOf(kLevel);
         ReplaceFile(patch, ReadFile(patch).substr(0, fs::file_size(patch) / 2));
       },
       "bytes, not"},
      {"other bytes under the patch's name",
       [this](const fs::path&, const fs::path& tree) {
         const fs::path patch = tree / "android" / PatchOf(kLevel);
         std::string bytes = ReadFile(patch);
         for (size_t i = 40; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x11);
         ReplaceFile(patch, bytes);
       },
       "SHA-256"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case-" + std::to_string(++n);
    const fs::path data = DeviceOn1001(name);
    const fs::path tree = dir.path() / (name + "-tree");
    fs::copy(live(), tree, fs::copy_options::recursive);
    c.damage(data, tree);
    tevo::test::CdnServerProcess cdn(tree);
    const std::string text = Run(data, cdn, name);
    EXPECT_TRUE(HasLine(text, {"given up, the whole file is downloaded", PatchOf(kLevel), c.reason})) << text;
    EXPECT_TRUE(Served(cdn, "/android/Resources/" + Stored(1002, kLevel))) << "the whole file";
    EXPECT_FALSE(Served(cdn, "/android/Resources/" + Stored(1002, kWorld))) << "the other patch served";
    EXPECT_FALSE(fs::exists(data / "tevo/android" / (Stored(1002, kLevel) + ".patched")));
    ExpectRelease1002(data);
  }
}
