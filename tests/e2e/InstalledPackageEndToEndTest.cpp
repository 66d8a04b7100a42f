// A studio's build machine without the tevo source tree: this build is installed into a fresh
// prefix, `tevo-pack init` of that prefix makes a starter project, its game module is built
// against the prefix alone through `find_package(tevo)`, and the prefix's own programs build,
// publish and serve the release and run it on a fresh data folder into the module's MainBase.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "common/CdnServerProcess.h"
#include "common/ScopedEnvironment.h"
#include "common/Files.h"
#include "common/TempDir.h"

namespace {

using tevo::test::ReadFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kToolDeadline = 120s;
constexpr auto kLaunchDeadline = 30s;
constexpr const char* kStarted = "starter game: MainBase started";

TEST(InstalledPackage, StarterGameBuildsAgainstAFreshPrefixAndRunsIntoItsMainBase) {
  tevo::test::TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  const fs::path project = dir.path() / "mygame";
  auto run = [&](const std::vector<std::string>& argv, const char* step) {
    const auto result = tevo::test::RunToEnd(argv, dir.path() / (std::string(step) + ".out"), kToolDeadline);
    EXPECT_EQ(result.exitCode, 0) << step << "\n" << result.output;
    return result.exitCode == 0;
  };
  ASSERT_TRUE(run({TEVO_CMAKE, "--install", TEVO_BINARY_DIR, "--prefix", prefix.string()}, "install"));
  const std::string pack = (prefix / "bin/tevo-pack").string();
  ASSERT_TRUE(run({pack, "init", project.string()}, "init"));

  // Only the prefix is searched: no package registry, no build folder, no source tree.
  ASSERT_TRUE(run({TEVO_CMAKE, "-S", (project / "game").string(), "-B", (project / "game/build").string(), "-G",
                   TEVO_CMAKE_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" TEVO_MAKE_PROGRAM,
                   "-DCMAKE_CXX_COMPILER=" TEVO_CXX_COMPILER, "-DCMAKE_PREFIX_PATH=" + prefix.string(),
                   "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"},
                  "configure"));
  const std::string cache = ReadFile(project / "game/build/CMakeCache.txt");
  EXPECT_NE(cache.find("tevo_DIR:PATH=" + (prefix / "lib/cmake/tevo").string()), std::string::npos) << cache;
  const std::string commands = ReadFile(project / "game/build/compile_commands.json");
  EXPECT_NE(commands.find((prefix / "include/tevo").string()), std::string::npos) << commands;
  EXPECT_EQ(commands.find(TEVO_SOURCE_DIR "/src"), std::string::npos) << "compiled against the source tree\n"
                                                                      << commands;
  ASSERT_TRUE(run({TEVO_CMAKE, "--build", (project / "game/build").string()}, "compile"));

  ASSERT_TRUE(run({pack, "keygen", "--out", (dir.path() / "keys").string()}, "keygen"));
  ASSERT_TRUE(run({pack, "build", "--content", (project / "content").string(), "--config",
                   (project / "release.json").string(), "--out", (project / "out").string(), "--signing-key",
                   (dir.path() / "keys/signing.key").string(), "--strict"},
                  "build"));
  ASSERT_TRUE(run({pack, "publish", (project / "out").string(), (dir.path() / "live").string()}, "publish"));

  const tevo::test::ScopedEnvironment cdnBinary("TEVO_CDN_BINARY", (prefix / "bin/tevo-cdn").string());
  tevo::test::CdnServerProcess cdn(dir.path() / "live");
  const fs::path log = dir.path() / "launcher.log";
  const auto launch = tevo::test::RunToEnd(
      {(prefix / "bin/tevo-launcher").string(), "--package", (project / "out/package.zip").string(), "--data",
       (dir.path() / "data").string(), "--setting", "devCdnUrl=" + cdn.baseUrl(), "--view", "off", "--log-file",
       log.string(), "--quit-on-log", kStarted},
      dir.path() / "launcher.out", kLaunchDeadline);
  EXPECT_EQ(launch.exitCode, 0) << launch.output;
  EXPECT_NE(ReadFile(log).find(kStarted), std::string::npos) << ReadFile(log);
}

}  // namespace
