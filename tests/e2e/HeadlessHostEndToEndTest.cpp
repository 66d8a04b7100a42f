// The layer hosted through its seam alone: tevo-headless (no window, no terminal view, no SDL)
// runs a cold update of the sample release from tevo-cdn on loopback on a fresh data folder, the
// hand-over to the signed sample game, and the game until it ends the run; a second start on the
// same folder downloads nothing and hands over again; and a start that is told to stop at the
// hand-over stops there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Release.h"
#include "common/CdnServerProcess.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHeadless = std::string(TEVO_BINARY_DIR) + "/src/tevo-headless";
constexpr auto kLaunchDeadline = 60s;
constexpr const char* kTookOver = "tevo-headless: the game took over after ";
constexpr const char* kStarted = "sample game: MainBase started";

class HeadlessHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tevo::test::BuildSampleRelease(dir.path())); }

  tevo::test::RunResult Run(const std::string& cdnUrl, const char* name, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {kHeadless, "--package", (dir.path() / "out/package.zip").string(), "--data",
                                     data.string(), "--setting", "devCdnUrl=" + cdnUrl};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return tevo::test::RunToEnd(argv, dir.path() / (std::string(name) + ".out"), kLaunchDeadline);
  }

  // How many requests for stored resource files the CDN answered with 200 or 206.
  static int ResourceFetches(tevo::test::CdnServerProcess& cdn) {
    int count = 0;
    for (const auto& line : cdn.LogLines()) {
      if (line.find("/android/Resources/") != std::string::npos &&
          (line.find(" 200 ") != std::string::npos || line.find(" 206 ") != std::string::npos)) {
        ++count;
      }
    }
    return count;
  }

  tevo::test::TempDir dir;
  fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
};

TEST_F(HeadlessHost, ColdUpdateHandsOverToTheSampleGameWhichEndsTheRunAndAWarmStartDownloadsNothing) {
  tevo::test::CdnServerProcess cdn(dir.path() / "out/cdn");
  const auto cold = Run(cdn.baseUrl(), "cold");
  EXPECT_EQ(cold.exitCode, 0) << cold.output;
  const size_t tookOver = cold.output.find(kTookOver);
  const size_t started = cold.output.find(kStarted);
  ASSERT_NE(tookOver, std::string::npos) << cold.output;
  ASSERT_NE(started, std::string::npos) << cold.output;
  EXPECT_NE(cold.output.find("sample game: quitting"), std::string::npos) << cold.output;
  EXPECT_NE(cold.output.find("tevo-headless: the application exited after "), std::string::npos) << cold.output;
  const int fetched = ResourceFetches(cdn);
  EXPECT_GT(fetched, 0) << "the game code and the resources came over the network";

  const auto warm = Run(cdn.baseUrl(), "warm");
  EXPECT_EQ(warm.exitCode, 0) << warm.output;
  EXPECT_NE(warm.output.find(kTookOver), std::string::npos) << warm.output;
  EXPECT_EQ(ResourceFetches(cdn), fetched) << "a warm start downloads nothing";
}

TEST_F(HeadlessHost, UntilHandOverStopsInTheFrameTheGameTakesOver) {
  tevo::test::CdnServerProcess cdn(dir.path() / "out/cdn");
  const auto run = Run(cdn.baseUrl(), "handover", {"--until", "handover"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const size_t tookOver = run.output.find(kTookOver);
  ASSERT_NE(tookOver, std::string::npos) << run.output;
  // "... took over after N frames", then "the game is running after N frames": the same frame.
  const std::string frames = run.output.substr(tookOver + std::string(kTookOver).size(),
                                               run.output.find(' ', tookOver + std::string(kTookOver).size()) -
                                                   (tookOver + std::string(kTookOver).size()));
  EXPECT_NE(run.output.find("tevo-headless: the game is running after " + frames + " frames"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("sample game: quitting"), std::string::npos) << run.output;
}

TEST_F(HeadlessHost, AStartWithoutAReachableCdnRunsOutOfFramesBeforeTheGame) {
  tevo::test::TempDir empty;
  tevo::test::CdnServerProcess cdn(empty.path());
  const auto run = Run(cdn.baseUrl(), "unreachable", {"--frames", "30"});
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_NE(run.output.find("tevo-headless: the game has not started after 30 frames"), std::string::npos)
      << run.output;
}

TEST_F(HeadlessHost, APackageItCannotOpenIsRefusedWithExitStatusOne) {
  const auto run = tevo::test::RunToEnd({kHeadless, "--package", (dir.path() / "no-such.zip").string(), "--data",
                                         data.string()},
                                        dir.path() / "refused.out", kLaunchDeadline);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("no-such.zip"), std::string::npos) << run.output;
}

}  // namespace
