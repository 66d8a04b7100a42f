// The launcher's window under a virtual X server: the test starts Xvfb on a display number the
// server picks itself, runs the sample boot package with --view window, clicks the repair button
// and then the repair dialog's confirm button with xdotool, and reads from the log that the repair
// ran (the downloaded data is deleted and the launcher quits). The server is stopped at the end.
// Without Xvfb or xdotool the test is skipped, saying so.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "common/TempDir.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/SceneFile.h"
#include "engine/ui/Layout.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
const std::string kSamples = std::string(TEVO_SOURCE_DIR) + "/samples/boot";
constexpr int kWidth = 960;
constexpr int kHeight = 540;

std::string Which(const std::string& program) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (fs::exists(folder + program)) return folder + program;
  }
  return {};
}

struct Point {
  int x, y;
};

// The centres of the repair button and of the repair dialog's confirm button at the window's
// size, from the sample scene's own layout: the scene's widgets alone, laid out by the engine.
std::pair<Point, Point> RepairButtons(const fs::path& dir) {
  std::ifstream in(kSamples + "/scene.json");
  nlohmann::ordered_json scene = nlohmann::ordered_json::parse(in);
  std::function<void(nlohmann::ordered_json&)> keepLayout = [&](nlohmann::ordered_json& object) {
    auto& components = object["components"];
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (auto& c : components) {
      const std::string type = c["type"];
      if (type == "RectTransform" || type == "Image" || type == "Text" || type == "Slider") kept.push_back(c);
    }
    components = kept;
    if (object.contains("children")) {
      for (auto& child : object["children"]) keepLayout(child);
    }
  };
  for (auto& object : scene["objects"]) keepLayout(object);

  tevo::engine::EngineOptions options;
  options.dataPath = dir / "layout";
  options.screen.width = kWidth;
  options.screen.height = kHeight;
  tevo::engine::Engine engine(std::move(options));
  engine.LoadScene(tevo::engine::SceneDescription::FromText(scene.dump(), "sample scene layout",
                                                            tevo::engine::ComponentRegistry::Global()));
  auto centre = [](const tevo::engine::GameObject& o) {
    const tevo::engine::Rect r = tevo::engine::ResolveRect(o);
    return Point{static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)};
  };
  std::function<tevo::engine::GameObject*(tevo::engine::GameObject&, const std::string&)> below =
      [&](tevo::engine::GameObject& o, const std::string& name) -> tevo::engine::GameObject* {
    for (size_t i = 0; i < o.childCount(); ++i) {
      if (o.GetChild(i)->name() == name) return o.GetChild(i);
      if (auto* found = below(*o.GetChild(i), name)) return found;
    }
    return nullptr;
  };
  auto* repair = tevo::engine::GameObject::Find("btnRepair");
  auto* dialog = tevo::engine::GameObject::Find("PanelRepairClient");
  EXPECT_NE(repair, nullptr);
  EXPECT_NE(dialog, nullptr);
  auto* confirm = dialog != nullptr ? below(*dialog, "btn_confirm") : nullptr;
  EXPECT_NE(confirm, nullptr);
  if (repair == nullptr || confirm == nullptr) return {};
  return {centre(*repair), centre(*confirm)};
}

// Xvfb on a display number of its own choosing (it writes the number on its standard output).
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const fs::path& dir) {
    const std::string xvfb = Which("Xvfb");
    if (xvfb.empty()) return;
    m_server.emplace(std::vector<std::string>{xvfb, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                     dir / "xvfb.out");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && !m_server->HasExited()) {
      const std::string out = m_server->Output();
      const size_t end = out.find('\n');
      if (end != std::string::npos && end > 0 && out.find_first_not_of("0123456789") == end) {
        m_name = ":" + out.substr(0, end);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    m_why = "Xvfb did not start: " + m_server->Output();
  }
  ~VirtualDisplay() {
    // SIGTERM, so that the server removes its lock file and socket.
    if (m_server) m_server->Stop(SIGTERM, 5s);
  }

  const std::string& name() const { return m_name; }
  const std::string& why() const { return m_why; }

 private:
  std::optional<tevo::test::ChildProcess> m_server;
  std::string m_name;
  std::string m_why = "Xvfb is not installed";
};

TEST(WindowEndToEnd, MouseClicksInTheWindowOpenTheRepairDialogAndRunTheRepair) {
  const std::string xdotool = Which("xdotool");
  if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
  tevo::test::TempDir dir;
  const auto [repair, confirm] = RepairButtons(dir.path());
  ASSERT_FALSE(testing::Test::HasFailure());

  VirtualDisplay display(dir.path());
  if (display.name().empty()) GTEST_SKIP() << "no virtual display: " << display.why();
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // Under the leak checker: the X and D-Bus client libraries that SDL loads keep a few blocks to
  // the end of the process, which are theirs and not the launcher's; the launcher's own leaks are
  // checked by the runs of the other launcher tests.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

  const fs::path data = dir.path() / "data";
  fs::create_directories(data / "tevo" / "android");
  std::ofstream(data / "tevo" / "android" / "12345") << "downloaded";
  // The layer's log on: the repair's line is the developer's.
  std::ofstream(data / "prefs.json") << R"({"opengm": "1"})";
  const fs::path log = dir.path() / "launcher.log";
  tevo::test::ChildProcess launcher({kLauncher, "--package", kSamples, "--data", data.string(), "--view", "window",
                                     "--screen", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                     "--log-file", log.string(), "--setting", "codeBundle=Game-dll", "--setting",
                                     "aotAssemblies=AOTBase-dll"},
                                    dir.path() / "launcher.out");

  const auto window = tevo::test::RunToEnd({"/usr/bin/timeout", "20", xdotool, "search", "--sync", "--name", "^tevo-launcher$"},
                                           dir.path() / "search.out", 30s);
  ASSERT_EQ(window.exitCode, 0) << window.output << launcher.Output();
  const std::string id = window.output.substr(0, window.output.find('\n'));
  const auto clickAt = [&](const Point& p) {
    const auto click = tevo::test::RunToEnd({xdotool, "mousemove", "--window", id, std::to_string(p.x),
                                             std::to_string(p.y), "click", "1"},
                                            dir.path() / "click.out", 10s);
    EXPECT_EQ(click.exitCode, 0) << click.output;
  };
  // A loaded machine may draw the screen, and then the dialog, frames after the window is up: a
  // click before its button is there does nothing. So both buttons are clicked in turn until the
  // repair ends the run; once the dialog is open, its mask takes the click on the repair button.
  std::optional<int> status;
  for (int attempt = 0; attempt < 40 && !status; ++attempt) {
    clickAt(repair);
    clickAt(confirm);
    status = launcher.WaitForExit(500ms);
  }
  if (!status) status = launcher.WaitForExit(10s);
  ASSERT_TRUE(status.has_value()) << "the repair did not quit the launcher:\n" << launcher.Output();
  EXPECT_EQ(*status, 0) << launcher.Output();
  std::ifstream in(log);
  const std::string lines{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(lines.find("-- DeletePersistentPathPlatform : "), std::string::npos) << lines;
  EXPECT_FALSE(fs::exists(data / "tevo" / "android" / "12345"));
}

}  // namespace
