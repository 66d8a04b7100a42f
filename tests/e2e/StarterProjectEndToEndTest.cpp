// A studio's first day: `tevo-pack init` makes a starter project, its game module is built with
// its own CMake file against this build folder as a CMake package (`-Dtevo_DIR`), the release is
// built from the project as it is, published into a CDN tree, served on loopback, and the
// launcher on a fresh data folder updates, loads the signed game module and hands over to its
// MainBase, which greets and quits by itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PngImage.h"
#include "common/CdnServerProcess.h"
#include "common/Files.h"
#include "common/TempDir.h"

namespace {

using tevo::test::ReadFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPack = std::string(TEVO_BINARY_DIR) + "/tools/tevo-pack";
const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
constexpr auto kToolDeadline = 60s;
constexpr auto kLaunchDeadline = 30s;
constexpr const char* kStarted = "starter game: MainBase started";

TEST(StarterProject, InitBuildsAndLaunchesIntoTheGame) {
  tevo::test::TempDir dir;
  const fs::path project = dir.path() / "mygame";
  auto run = [&](const std::vector<std::string>& argv, const char* step) {
    const auto result = tevo::test::RunToEnd(argv, dir.path() / (std::string(step) + ".out"), kToolDeadline);
    EXPECT_EQ(result.exitCode, 0) << step << "\n" << result.output;
    return result.exitCode == 0;
  };
  ASSERT_TRUE(run({kPack, "init", project.string()}, "init"));
  for (const char* file : {"content/readme.txt", "release.json", "scene.json", "settings.json", "settings.md",
                           "game/StarterGame.cpp", "game/CMakeLists.txt", "README.md"}) {
    EXPECT_TRUE(fs::is_regular_file(project / file)) << file;
  }
  EXPECT_EQ(ReadFile(project / "scene.json"), ReadFile(fs::path(TEVO_SOURCE_DIR) / "samples/release/scene.json"));
  const auto again = tevo::test::RunToEnd({kPack, "init", project.string()}, dir.path() / "again.out", kToolDeadline);
  EXPECT_EQ(again.exitCode, 1) << "an existing project is never overwritten\n" << again.output;

  ASSERT_TRUE(run({TEVO_CMAKE, "-S", (project / "game").string(), "-B", (project / "game/build").string(), "-G",
                   TEVO_CMAKE_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" TEVO_MAKE_PROGRAM, "-DCMAKE_CXX_COMPILER=" TEVO_CXX_COMPILER,
                   "-Dtevo_DIR=" TEVO_BINARY_DIR},
                  "configure"));
  ASSERT_TRUE(run({TEVO_CMAKE, "--build", (project / "game/build").string()}, "compile"));
  ASSERT_TRUE(run({kPack, "keygen", "--out", (dir.path() / "keys").string()}, "keygen"));
  // As it is, and with warnings as errors: the starter has none.
  ASSERT_TRUE(run({kPack, "build", "--content", (project / "content").string(), "--config",
                   (project / "release.json").string(), "--out", (project / "out").string(), "--signing-key",
                   (dir.path() / "keys/signing.key").string(), "--strict"},
                  "build"));
  ASSERT_TRUE(run({kPack, "publish", (project / "out").string(), (dir.path() / "live").string()}, "publish"));

  tevo::test::CdnServerProcess cdn(dir.path() / "live");
  const fs::path log = dir.path() / "launcher.log";
  const auto launch = tevo::test::RunToEnd(
      {kLauncher, "--package", (project / "out/package.zip").string(), "--data", (dir.path() / "data").string(),
       "--setting", "devCdnUrl=" + cdn.baseUrl(), "--view", "off", "--log-file", log.string(), "--screenshots", (dir.path() / "shots").string()},
      dir.path() / "launcher.out", kLaunchDeadline);
  EXPECT_EQ(launch.exitCode, 0) << launch.output;
  EXPECT_NE(ReadFile(log).find(kStarted), std::string::npos) << ReadFile(log);
  // The starter game ends by itself after its greeting.
  EXPECT_NE(ReadFile(log).find("starter game: done, quitting"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(launch.output.find("no sprite"), std::string::npos) << launch.output;

  // The first picture of the update screen shows the starter's logo (a light blue tile with a dark
  // letter) in its 128 x 128 place above the title, not a white square.
  std::vector<fs::path> shots;
  for (const auto& entry : fs::directory_iterator(dir.path() / "shots")) shots.push_back(entry.path());
  std::sort(shots.begin(), shots.end());
  ASSERT_FALSE(shots.empty());
  const auto first = tevo::test::PngImage::Read(shots.front());
  ASSERT_TRUE(first.has_value()) << shots.front();
  ASSERT_EQ(first->width, 1920);
  int blue = 0, white = 0;
  for (int y = 160; y < 288; ++y) {
    for (int x = 896; x < 1024; ++x) {
      const auto p = first->At(x, y);
      blue += p[0] < 130 && p[1] > 150 && p[2] > 200;
      white += p[0] > 240 && p[1] > 240 && p[2] > 240;
    }
  }
  EXPECT_GT(blue, 128 * 128 / 2) << shots.front();
  EXPECT_EQ(white, 0) << shots.front();
}

}  // namespace
