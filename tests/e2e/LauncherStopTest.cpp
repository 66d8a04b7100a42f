// A launcher stopped from outside, as a terminal's Ctrl-C or a service manager stops it: it ends
// its frame, saves the preference store, says where the start-up was and exits 128 + the signal.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "Release.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LauncherStop, ASignalEndsTheFrameSavesThePreferencesAndExitsWithItsStatus) {
  tevo::test::TempDir dir;
  const tevo::test::Release release(dir.path(), tevo::test::EvenContent(3, 2, 100));
  struct Case {
    int signal;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {SIGINT, 130, "tevo-launcher: stopped by SIGINT while checking for updates"},
      {SIGTERM, 143, "tevo-launcher: stopped by SIGTERM while checking for updates"},
  };
  for (const auto& c : cases) {
    const fs::path data = dir.path() / ("data-" + std::to_string(c.signal));
    fs::create_directories(data);
    const std::string prefs = R"({"opengm":"1"})";  // not in the store's own layout, so a save shows
    std::ofstream(data / "prefs.json") << prefs;
    // Port 9 on loopback has no server: the version check fails and is retried until stopped.
    auto command = release.LauncherCommand(data, "http://127.0.0.1:9/");
    command.insert(command.end(), {"--view", "off"});
    tevo::test::ChildProcess launcher(command, dir.path() / "launcher.log");
    // Stopped once it is in its frame loop: its first failed request is on standard error.
    const auto deadline = std::chrono::steady_clock::now() + tevo::test::kRunDeadline;
    while (launcher.Output().find("request failed") == std::string::npos && !launcher.HasExited() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    launcher.Signal(c.signal);
    const auto status = launcher.WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << launcher.Output();
    EXPECT_EQ(*status, c.status) << launcher.Output();
    EXPECT_NE(launcher.Output().find(c.line), std::string::npos) << launcher.Output();
    const std::string saved = ReadText(data / "prefs.json");
    EXPECT_NE(saved, prefs) << "the store was written again";
    EXPECT_EQ(nlohmann::json::parse(saved).value("opengm", ""), "1") << saved;
  }
}

}  // namespace
