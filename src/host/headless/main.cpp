// tevo-headless: the smallest host of the start-up layer, with no window, terminal view or SDL:
// everything it does goes through the layer's host seam (boot/LayerHost.h), as a studio's own
// engine would do it. It opens the package, publishes the publisher SDK's stand-in as the native
// side, runs frames on the real clock paced to the frame rate (or back to back on the virtual
// clock) until the hand-over to the game code
// and, unless told to stop there, until the application exits; then it finishes the layer and
// prints one line of what happened. Scripts and tests use it to drive a whole update; the guide
// docs/embedding.md walks through the same calls.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot/LayerHost.h"
#include "cli/CommandLine.h"
#include "engine/BuildSettings.h"
#include "engine/Engine.h"
#include "engine/Package.h"
#include "engine/PublisherNativeSdk.h"
#include "engine/platform/DataFolder.h"

namespace {

constexpr const char* kDescription = R"(usage: tevo-headless --package PATH [--data DIR] [options]

Runs the start-up layer with no window and no terminal view, through its host seam alone: the
update, the hand-over to the game code, and the game until the application exits (or only up to
the hand-over with --until handover). Prints one line at the hand-over and one at the end.
)";

constexpr const char* kExitStatuses = R"(  0  the run ended as asked: the application exited, or the game took over (--until handover)
  1  the package or its settings cannot be loaded, or the layer cannot run from them
  2  a bad command line
  3  the run did not end as asked: --frames ran out, or the application exited before the game
     took over (--until handover)
  4  the application asked to restart (this host does not restart it))";

constexpr int kExitNotAsAsked = 3;
constexpr int kExitRestart = 4;

// The text of a package entry, or nothing when the package has no such entry.
std::optional<std::string> ReadEntry(const tevo::engine::Package& package, std::string_view entry) {
  const auto bytes = package.Read(entry);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

int main(int argc, char** argv) {
  std::string package, data, until = "exit";
  std::vector<std::string> overrides;
  int64_t frames = 0;
  bool fast = false;
  CLI::App app(kDescription, "tevo-headless");
  tevo::cli::Setup(app, kExitStatuses);
  app.add_option("--package", package, "the installed package: a zip archive or a folder (scene.json, settings.json, "
                                       "builtin/, assets/android/)")
      ->type_name("PATH")
      ->required();
  app.add_option("--data", data,
                 "the writable data folder (downloads, preferences); by default the platform's data folder of "
                 "\"tevo\" ($XDG_DATA_HOME/tevo or ~/.local/share/tevo)")
      ->type_name("DIR");
  app.add_option("--setting", overrides, "set one build setting over the package's; may be repeated")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  app.add_option("--until", until, "exit: run until the application exits; handover: stop once the game has taken over")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"exit", "handover"}));
  app.add_option("--frames", frames, "stop after N frames at most (0: no limit)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--fast", fast,
               "run on the virtual clock: frames back to back, 1/60 s of game time each (by default the real clock, "
               "each frame paced to the application's frame rate)");
  if (const std::optional<int> status = tevo::cli::Parse(app, argc, argv)) return *status;

  tevo::LayerHostSetup setup;
  setup.engine.dataPath = data.empty() ? tevo::engine::DefaultDataFolder("tevo") : std::filesystem::path(data);
  setup.engine.virtualClock = fast;
  std::error_code ec;
  const std::filesystem::path packagePath = std::filesystem::absolute(package, ec).lexically_normal();
  setup.engine.packagePath = packagePath;
  tevo::engine::PublisherNativeSdkConfig sdkConfig;
  try {
    setup.engine.package = tevo::engine::Package::Open(packagePath);
    const auto settings = ReadEntry(*setup.engine.package, "settings.json");
    if (!settings) throw std::runtime_error("the package " + packagePath.string() + " has no settings.json");
    setup.engine.buildSettings = tevo::engine::BuildSettings::FromText(*settings, packagePath.string() + "!settings.json");
    sdkConfig = tevo::engine::PublisherNativeSdkConfig::FromPackage(*setup.engine.package);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tevo-headless: %s\n", e.what());
    return 1;
  }
  for (const std::string& text : overrides) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::fprintf(stderr, "tevo-headless: --setting needs KEY=VALUE, not '%s'\n(see tevo-headless --help)\n", text.c_str());
      return 2;
    }
    setup.engine.buildSettings.Set(text.substr(0, equals), text.substr(equals + 1));
  }
  setup.currentActivity = std::make_shared<tevo::engine::PublisherNativeSdk>(std::move(sdkConfig));

  int64_t ran = 0;
  setup.onHandOver = [&ran] {
    std::printf("tevo-headless: the game took over after %lld frames\n", static_cast<long long>(ran + 1));
    std::fflush(stdout);
  };
  std::optional<tevo::LayerHost> layer;
  try {
    layer.emplace(std::move(setup));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tevo-headless: %s\n", e.what());
    return 1;
  }
  const bool toHandOver = until == "handover";
  using State = tevo::LayerHostState;
  while (frames == 0 || ran < frames) {
    if (fast) {
      layer->Tick();
    } else {
      layer->TickPaced();
    }
    ++ran;
    const State state = layer->state();
    if (state == State::Exiting || state == State::Restarting || (toHandOver && state == State::HandedOver)) break;
  }
  const State state = layer->state();
  const bool handedOver = layer->handedOver();
  layer->Finish();
  const char* end = state == State::Restarting ? "the application asked to restart"
                    : state == State::Exiting  ? "the application exited"
                    : handedOver               ? "the game is running"
                                               : "the game has not started";
  std::printf("tevo-headless: %s after %lld frames\n", end, static_cast<long long>(ran));
  if (state == State::Restarting) return kExitRestart;
  if (toHandOver) return handedOver ? 0 : kExitNotAsAsked;
  return state == State::Exiting ? 0 : kExitNotAsAsked;
}
