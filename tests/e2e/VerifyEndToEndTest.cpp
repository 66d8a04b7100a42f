// Installed files damaged after they were stored, on a device that runs the signed sample release
// (tevo-pack, tevo-cdn and tevo-launcher, all real, on loopback): a flipped byte in a downloaded
// resource, which a start does not notice by its name. tevo-launcher --check-data finds it by the
// signed manifest's SHA-256 even without the kept copy of the CDN list, and removes it; the
// background verification finds it while the game runs and fetches it again; either way the next
// start has it right.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/CdnServerProcess.h"
#include "common/Files.h"
#include "common/LoopbackPort.h"
#include "common/TempDir.h"
#include "config/Crc.h"

namespace {

using tevo::test::PollFor;
using tevo::test::ReadFile;
using tevo::test::WriteFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
constexpr auto kLaunchDeadline = 30s;
constexpr const char* kStarted = "sample game: MainBase started";
constexpr const char* kQuitting = "sample game: quitting";
constexpr const char* kResource = "config/items.json";  // downloaded, not in the package, not code

uint32_t U32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = value << 8 | uint8_t(bytes[at + k]);
  return value;
}

class VerifyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tevo::test::BuildSampleRelease(dir.path()));
    stored = StoredName(kResource);
  }

  fs::path out() const { return dir.path() / "out"; }
  fs::path package() const { return out() / "package.zip"; }
  fs::path installed() const { return data / "tevo/android" / stored; }
  std::string OnCdn() const { return ReadFile(out() / "cdn/android/Resources" / stored); }

  // The stored name of `logicalName` in the release's CDN list.
  std::string StoredName(const std::string& logicalName) const {
    const std::string list = ReadFile(out() / "cdn/android/1001");
    const auto key = static_cast<uint32_t>(tevo::Crc::GetCrc(logicalName));
    for (size_t at = 4; at + 12 <= list.size(); at += 12) {
      if (U32(list, at) == key) return std::to_string(static_cast<int64_t>(U32(list, at + 4) | uint64_t(U32(list, at + 8)) << 32));
    }
    ADD_FAILURE() << logicalName << " is not in the release";
    return "";
  }

  std::vector<std::string> Launch(const std::string& cdnUrl, const fs::path& log) const {
    return {kLauncher,  "--package", package().string(), "--data", data.string(), "--setting",
            "devCdnUrl=" + cdnUrl, "--view", "off", "--log-file", log.string()};
  }
  tevo::test::RunResult Run(const std::string& cdnUrl, const std::string& name) const {
    return tevo::test::RunToEnd(Launch(cdnUrl, dir.path() / (name + ".log")), dir.path() / (name + ".out"),
                                kLaunchDeadline);
  }
  tevo::test::RunResult Check(const std::string& cdnUrl, const std::string& name) const {
    return tevo::test::RunToEnd({kLauncher, "--check-data", data.string(), "--package", package().string(), "--setting",
                                 "devCdnUrl=" + cdnUrl},
                                dir.path() / (name + ".out"), kLaunchDeadline);
  }
  // One byte of the installed resource changed, its length kept.
  void FlipInstalledByte() {
    std::string bytes = ReadFile(installed());
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x20;
    WriteFile(installed(), bytes);
    ASSERT_NE(ReadFile(installed()), OnCdn());
  }
  size_t Fetches(tevo::test::CdnServerProcess& cdn) const {
    size_t n = 0;
    for (const auto& line : cdn.LogLines()) n += line.find("GET /android/Resources/" + stored + " 200 ") != std::string::npos;
    return n;
  }

  tevo::test::TempDir dir;
  fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
  std::string stored;  // of kResource
};

TEST_F(VerifyEndToEnd, CheckDataWithoutTheListCopyFindsAFlippedFileByTheSignedManifestAndTheNextStartFetchesIt) {
  tevo::test::CdnServerProcess cdn(out() / "cdn");
  ASSERT_EQ(Run(cdn.baseUrl(), "first").exitCode, 0);
  ASSERT_TRUE(ReadFile(installed()) == OnCdn());
  fs::remove(data / "tevo/android/filelist-1001");
  FlipInstalledByte();

  const auto check = Check(cdn.baseUrl(), "check");
  EXPECT_EQ(check.exitCode, 1) << check.output;
  EXPECT_NE(check.output.find("against the signed manifest of resource version 1001"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("bad " + stored + " ("), std::string::npos) << check.output;
  EXPECT_NE(check.output.find(", bad 1 ("), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("SHA-256 checked"), std::string::npos) << check.output;
  EXPECT_FALSE(fs::exists(installed()));

  // Without the list copy and with no CDN to ask, nothing is called sound.
  const int closed = tevo::test::ClosedLoopbackPort();
  const auto unreachable = Check("http://127.0.0.1:" + std::to_string(closed) + "/", "unreachable");
  EXPECT_EQ(unreachable.exitCode, 4) << unreachable.output;
  EXPECT_NE(unreachable.output.find("nothing to check the stored files against"), std::string::npos) << unreachable.output;

  const size_t before = Fetches(cdn);
  const auto next = Run(cdn.baseUrl(), "next");
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(ReadFile(installed()) == OnCdn()) << "the next start has it right";
  PollFor([&] { return Fetches(cdn) > before; }, 5s);
  EXPECT_EQ(Fetches(cdn), before + 1);
  const auto again = Check(cdn.baseUrl(), "again");
  EXPECT_EQ(again.exitCode, 0) << again.output;
}

TEST_F(VerifyEndToEnd, BackgroundVerificationFindsAFlippedInstalledFileWhileTheGameRunsAndFetchesItAgain) {
  tevo::test::CdnServerProcess cdn(out() / "cdn");
  ASSERT_EQ(Run(cdn.baseUrl(), "first").exitCode, 0);
  EXPECT_EQ(ReadFile(dir.path() / "first.log").find("was damaged"), std::string::npos);
  FlipInstalledByte();

  // The start takes the file for stored (its name is right); the game starts, and while it runs
  // the file is found damaged, removed and fetched again.
  const size_t before = Fetches(cdn);
  const auto second = Run(cdn.baseUrl(), "second");
  EXPECT_EQ(second.exitCode, 0) << second.output;
  const std::string text = ReadFile(dir.path() / "second.log");
  const size_t started = text.find(kStarted);
  const size_t found = text.find("BackgroundVerifier " + installed().string() + " was damaged (its SHA-256 differs); "
                                 "removed, fetched again");
  const size_t quitting = text.find(kQuitting);
  ASSERT_NE(found, std::string::npos) << text;
  EXPECT_LT(started, found) << text;
  EXPECT_LT(found, quitting) << "found while the game ran\n" << text;
  EXPECT_NE(text.find("BackgroundVerifier checked "), std::string::npos) << text;

  // The next start has it right, whether the fetch ended before the game did or not.
  const auto third = Run(cdn.baseUrl(), "third");
  EXPECT_EQ(third.exitCode, 0) << third.output;
  EXPECT_TRUE(ReadFile(installed()) == OnCdn());
  PollFor([&] { return Fetches(cdn) > before; }, 5s);
  EXPECT_EQ(Fetches(cdn), before + 1) << "fetched once more";
  const std::string last = ReadFile(dir.path() / "third.log");
  EXPECT_EQ(last.find("was damaged"), std::string::npos) << last;
  EXPECT_NE(last.find("BackgroundVerifier checked "), std::string::npos) << last;
}

}  // namespace
