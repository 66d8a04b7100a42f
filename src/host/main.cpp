// tevo-launcher: the desktop host of the start-up layer. Loads the first scene and the build
// settings, then runs the frame loop in real time or on the virtual clock until the application
// quits or a number of frames has run.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "boot/LayerComponents.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneFile.h"

namespace {

constexpr const char* kUsage = R"(usage: tevo-launcher --scene FILE [options]

Runs the start-up layer of the game client: loads the first scene and the build settings,
then runs the frame loop until the application quits (or for --frames frames).

options:
  --scene FILE        the first scene (JSON)
  --settings FILE     the build settings (JSON object of texts);
                      default: settings.json beside the scene
  --data DIR          the writable data folder (downloads, preferences); default: ./tevo-data
  --package PATH      the installed package; default: the scene's folder
  --fast              run on the virtual clock: frames back to back, 1/60 s of game time each
  --frames N          stop after N frames (default: run until the application quits)
  --device-model TEXT the device model reported to the layer (default: "Linux desktop")
  --log-file FILE     append the engine's log to FILE as well
  --quiet             only warnings and errors on standard error
  -h, --help          show this help

exit status: 0 when the run ended (quit or frame count), 1 when the scene or the settings
cannot be loaded, 2 for a bad command line.
)";

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "tevo-launcher: %s\n(see tevo-launcher --help)\n", message.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path scene, settings, package, logFile;
  std::filesystem::path data = "tevo-data";
  std::string deviceModel = "Linux desktop";
  bool fast = false;
  int64_t frames = 0;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) UsageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--scene") {
      scene = value();
    } else if (arg == "--settings") {
      settings = value();
    } else if (arg == "--data") {
      data = value();
    } else if (arg == "--package") {
      package = value();
    } else if (arg == "--fast") {
      fast = true;
    } else if (arg == "--frames") {
      const std::string text = value();
      char* end = nullptr;
      frames = std::strtoll(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || frames <= 0) UsageError("--frames needs a positive number, not '" + text + "'");
    } else if (arg == "--device-model") {
      deviceModel = value();
    } else if (arg == "--log-file") {
      logFile = value();
    } else if (arg == "--quiet") {
      tevo::engine::Log::SetStderrLevel(tevo::engine::LogLevel::Warning);
    } else {
      UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (scene.empty()) UsageError("--scene is required");
  if (settings.empty()) settings = scene.parent_path() / "settings.json";
  if (package.empty()) package = scene.parent_path();
  if (!logFile.empty() && !tevo::engine::Log::SetFile(logFile)) return 1;

  tevo::engine::EngineOptions options;
  options.dataPath = data;
  options.packagePath = package;
  options.virtualClock = fast;
  options.deviceModel = deviceModel;
  try {
    options.buildSettings = tevo::engine::BuildSettings::LoadFromFile(settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tevo-launcher: %s\n", e.what());
    return 1;
  }

  tevo::RegisterLayerComponents();
  tevo::engine::Engine engine(std::move(options));
  try {
    engine.LoadSceneFile(scene);
  } catch (const tevo::engine::SceneError& e) {
    std::fprintf(stderr, "tevo-launcher: %s\n", e.what());
    return 1;
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  int64_t ran = 0;
  while (!engine.application().quitRequested() && (frames == 0 || ran < frames)) {
    ran += engine.Run(1);
    if (g_stop != 0) engine.application().Quit();
  }
  engine.Shutdown();
  tevo::engine::Log::Info("tevo-launcher: " + std::to_string(ran) + " frames");
  return 0;
}
