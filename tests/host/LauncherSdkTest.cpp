// Runs a copy of the launcher whose scene calls the publisher SDK: the launcher hosts the SDK's
// stand-in as the package's sdk.json configures it, logs its calls and restarts on its request.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kProbeLauncher = TEVO_SDK_PROBE_LAUNCHER;
const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A package folder whose scene holds the SDK probe, asking for `restarts` restarts.
fs::path WriteProbePackage(const fs::path& dir, int restarts) {
  const fs::path package = dir / "package";
  fs::create_directories(package);
  fs::copy(kSamples + "/builtin", package / "builtin", fs::copy_options::recursive);
  WriteText(package / "scene.json", R"({"name": "Probe", "objects": [{"name": "Probe", "components": [
                                         {"type": "SdkProbe", "settings": {"restarts": )" +
                                        std::to_string(restarts) + "}}]}]}");
  WriteText(package / "settings.json", R"({"codeBundle": "Game-dll", "aotAssemblies": "AOTBase-dll"})");
  WriteText(package / "sdk.json", R"({"partnerId": 4107, "gameId": 8121, "referer": "probe",
                                      "answers": {"init": [{"entry": "CallInitSuccess", "text": "", "frames": 2}],
                                                  "login": []}})");
  return package;
}

// The methods of the SDK log's lines, in order.
std::vector<std::string> LoggedMethods(const fs::path& log) {
  std::vector<std::string> methods;
  std::istringstream lines(ReadText(log));
  for (std::string line; std::getline(lines, line);) {
    methods.push_back(nlohmann::json::parse(line).at("method").get<std::string>());
  }
  return methods;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LauncherSdk, LogsEveryCallAndRestartsOnceWithTheSameDataFolder) {
  tevo::test::TempDir dir;
  const fs::path package = WriteProbePackage(dir.path(), 1);
  const fs::path log = dir.path() / "sdk.log";
  const auto r = tevo::test::RunProgram(kProbeLauncher, "--package " + package.string() + " --data " +
                                                            (dir.path() / "data").string() + " --fast --view off" +
                                                            " --sdk-log " + log.string());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Count(r.output, "tevo-launcher: the application asked to restart; restarting"), 1u) << r.output;
  // Two starts, each logged in the same file, the first ending in the restart.
  EXPECT_EQ(LoggedMethods(log), (std::vector<std::string>{"init", "login", "restartApp", "init", "login"}));
  EXPECT_EQ(ReadText(dir.path() / "data" / "sdk-probe-starts"), "2");
  // The stand-in answers as the package configures it: "init" with its answer (which finds no
  // listener in this scene), "login" with none where its default would answer.
  EXPECT_EQ(Count(r.output, "the answers to init are dropped"), 2u) << r.output;
  EXPECT_EQ(Count(r.output, "the answers to login"), 0u) << r.output;
  // Each call comes with its arguments: "init" with its record's JSON text, "login" an empty text.
  std::istringstream lines(ReadText(log));
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  const auto init = nlohmann::json::parse(first);
  ASSERT_EQ(init.at("args").size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(init["args"][0].get<std::string>()).is_object()) << first;
  EXPECT_EQ(nlohmann::json::parse(second).at("args"), nlohmann::json::array({""}));
}

TEST(LauncherSdk, ARestartLoopEndsWithItsOwnStatus) {
  tevo::test::TempDir dir;
  const fs::path package = WriteProbePackage(dir.path(), 1000);
  const fs::path log = dir.path() / "sdk.log";
  const auto r = tevo::test::RunProgram(kProbeLauncher, "--package " + package.string() + " --data " +
                                                            (dir.path() / "data").string() + " --fast --view off" +
                                                            " --sdk-log " + log.string());
  EXPECT_EQ(r.status, 5) << r.output;
  EXPECT_NE(r.output.find("tevo-launcher: the application asked to restart 6 times within 10 s; not restarting again"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(Count(r.output, "restarting\n"), 5u) << r.output;
  EXPECT_EQ(ReadText(dir.path() / "data" / "sdk-probe-starts"), "6");
}

}  // namespace
