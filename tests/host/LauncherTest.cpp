// Runs the real launcher program as a user would: with the sample boot scene, and from a package
// built by tevo-pack.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
const std::string kPack = std::string(TEVO_BINARY_DIR) + "/tools/tevo-pack";
const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";

using Result = tevo::test::ProgramResult;
using tevo::test::RunProgram;

Result RunLauncher(const std::string& args) { return RunProgram(kLauncher, args); }

TEST(Launcher, HelpDocumentsEveryOption) {
  const Result r = RunLauncher("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--package", "--scene", "--settings", "--setting", "--data", "--fast", "--frames",
                             "--device-model", "--log-file", "--quiet"}) {
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
  }
}

TEST(Launcher, RunsTheSampleSceneForTheGivenFramesAndExitsZero) {
  tevo::test::TempDir dir;
  std::ofstream(dir.path() / "prefs.json") << R"({"opengm": "1"})";
  const Result r = RunLauncher("--scene " + kSamples + "/scene.json --fast --frames 5 --data " + dir.path().string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("----------- ResUpdateState OnEnter"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("5 frames"), std::string::npos) << r.output;
}

TEST(Launcher, RunsFromAPackageZipWithSettingsOverridden) {
  tevo::test::TempDir dir;
  const std::string root = dir.path().string();
  std::ofstream(root + "/release.json") << R"({"version": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},
      "scene": ")" << kSamples << R"(/scene.json", "settings": ")" << kSamples << R"(/settings.json"})";
  std::filesystem::create_directories(dir.path() / "content");
  const Result pack =
      RunProgram(kPack, "build --content " + root + "/content --config " + root + "/release.json --out " + root + "/out");
  ASSERT_EQ(pack.status, 0) << pack.output;
  std::filesystem::create_directories(dir.path() / "data");
  std::ofstream(root + "/data/prefs.json") << R"({"opengm": "1"})";

  const Result r = RunLauncher("--package " + root + "/out/package.zip --fast --frames 5 --data " + root +
                               "/data --setting devCdnUrl=http://127.0.0.1:9/ --setting extra=a=b");
  EXPECT_EQ(r.status, 0) << r.output;
  // The game state follows only once the package's version record has been read.
  EXPECT_NE(r.output.find("GameState OnEnter"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("jar:file://" + root + "/out/package.zip!assets/android/"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("http://127.0.0.1:9/android/"), std::string::npos) << r.output;
}

TEST(Launcher, BadInputEndsWithAClearErrorAndANonZeroStatus) {
  tevo::test::TempDir dir;
  std::ofstream(dir.path() / "scene.json") << R"({"objects": [{"name": "Boot", "components": [{"type": "GameSetup", "settings": {"useSdk": 1}}]}]})";
  std::ofstream(dir.path() / "settings.json") << "{}";
  std::ofstream(dir.path() / "broken.zip") << "not a zip";
  std::filesystem::create_directories(dir.path() / "bare");
  std::ofstream(dir.path() / "bare/settings.json") << "{}";
  const std::string data = " --data " + dir.path().string() + "/data";
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"--scene " + dir.path().string() + "/scene.json" + data, 1,
       "objects[0].components[0].settings.useSdk: expected a boolean"},
      {"--scene " + dir.path().string() + "/missing.json" + data, 1, "missing.json"},
      {"--scene " + kSamples + "/scene.json --settings " + dir.path().string() + "/none.json" + data, 1, "none.json"},
      {"--package " + dir.path().string() + "/missing.zip" + data, 1, "missing.zip"},
      {"--package " + dir.path().string() + "/broken.zip" + data, 1, "cannot open package"},
      {"--package " + dir.path().string() + "/bare" + data, 1, "has no scene.json"},
      {"--frames 0 --scene x", 2, "--frames needs a positive number"},
      {"--package x --setting =1", 2, "--setting needs KEY=VALUE"},
      {"--bogus", 2, "unknown option '--bogus'"},
      {"", 2, "--package or --scene is required"},
  };
  for (const auto& c : cases) {
    const Result r = RunLauncher(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
  }
}

}  // namespace

namespace {

// The terminal view lists the visible buttons with keys; pressing them works the real dialogs.
// The keys come through a pipe, paced so that each one finds the view that the previous one made.
TEST(Launcher, KeysPressTheButtonsTheViewListsAndTheRepairWipesTheDownloads) {
  tevo::test::TempDir dir;
  const auto downloads = dir.path() / "tevo" / "android";
  std::filesystem::create_directories(downloads);
  std::ofstream(downloads / "123") << "downloaded";
  const auto r = tevo::test::RunProgram(
      "(sleep 0.6; printf 1; sleep 0.6; printf 2) | timeout 20 " + kLauncher,
      "--package " + kSamples + " --view plain --data " + dir.path().string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[1] 修复客户端"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[2] 修复"), std::string::npos) << "the repair dialog lists its buttons\n" << r.output;
  EXPECT_NE(r.output.find("-- DeletePersistentPathPlatform : "), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(downloads));
}

}  // namespace
