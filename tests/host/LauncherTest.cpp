// Runs the real launcher program as a user would, with the sample boot scene.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/TempDir.h"

namespace {

const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";

struct Result {
  int status = -1;
  std::string output;  // standard output and standard error
};

Result RunLauncher(const std::string& args) {
  Result r;
  FILE* pipe = popen((kLauncher + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Launcher, HelpDocumentsEveryOption) {
  const Result r = RunLauncher("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--scene", "--settings", "--data", "--package", "--fast", "--frames", "--device-model",
                             "--log-file", "--quiet"}) {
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

TEST(Launcher, BadInputEndsWithAClearErrorAndANonZeroStatus) {
  tevo::test::TempDir dir;
  std::ofstream(dir.path() / "scene.json") << R"({"objects": [{"name": "Boot", "components": [{"type": "GameSetup", "settings": {"useSdk": 1}}]}]})";
  std::ofstream(dir.path() / "settings.json") << "{}";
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
      {"--frames 0 --scene x", 2, "--frames needs a positive number"},
      {"--bogus", 2, "unknown option '--bogus'"},
      {"", 2, "--scene is required"},
  };
  for (const auto& c : cases) {
    const Result r = RunLauncher(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
  }
}

}  // namespace
