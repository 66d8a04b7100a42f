// tevo-launcher: the desktop host of the start-up layer. Opens the installed package, loads the
// first scene and the build settings (from the package, or from files given for development),
// then runs the frame loop in real time or on the virtual clock until the application quits or a
// number of frames has run. Before the first frame it checks what the layer cannot run without
// (the package's version file and file list, the bundle names, the CDN addresses, the CA bundle)
// and refuses with a clear error; during the run it prints every failed request on standard error,
// rate-limited; a run stopped by a signal or by --frames says where it was. The publisher's
// native SDK is played by its stand-in, configured from the package; when the application asks to
// restart, the launcher runs itself again with the same arguments.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boot/LayerHost.h"
#include "cli/CommandLine.h"
#include "boot/StateMachine.h"
#include "config/GameSetup.h"
#include "host/Console.h"
#include "host/DataCheck.h"
#include "host/FailedRequestLog.h"
#include "host/FrameStats.h"
#include "host/Screenshots.h"
#include "host/StartChecks.h"
#include "host/TerminalView.h"
#include "update/GameState.h"
#include "update/HttpDownLoadHelper.h"
#include "update/PackageCheck.h"
#include "update/ResPackHelper.h"
#include "engine/CodeRuntime.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/PublisherNativeSdk.h"
#include "engine/SceneFile.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/UiWindow.h"
#include "engine/WriteFault.h"

namespace {

constexpr const char* kDescription = R"(usage: tevo-launcher --package PATH [options]
       tevo-launcher --scene FILE [options]
       tevo-launcher --check-data DIR --package PATH [--setting devCdnUrl=URL] [--ca-file FILE]

Runs the start-up layer of the game client: opens the installed package, loads the first scene
and the build settings, then runs the frame loop until the application quits (or for --frames
frames).

Failed requests are printed on standard error with their full address and the HTTP status or
the transport error (the first few, then one line per distinct fault every few seconds with a
count), whatever the layer's log switch says.
)";

// The numbers listed here are produced by hand elsewhere: 1 by LoadError, 2 by UsageError, 3 and 5
// by the constants below, 130 and 143 by adding 128 to the signal number. A change on either side
// needs the same change on the other.
constexpr const char* kExitStatuses = R"(  0    the run ended: the application quit, or --frames ran out after the game had started
  1    the package, the scene or the settings cannot be loaded, or the layer cannot run from
       them: no "codeBundle" or "aotAssemblies" setting, no readable version file or file list
       in the package, a CDN address ("devCdnUrl", "configHost", the scene's "cdnUrl") that is
       not an absolute http or https address (ending in "/" for a CDN), an unreadable CA bundle,
       a package's sdk.json that cannot be read, an --sdk-log that cannot be opened, a --data
       that is a file (or lies under one)
  2    a bad command line
  3    --frames ran out before the game had started (the line says where the run was)
  5    the application asked to restart too often: once more after 5 restarts within 10 s
       (a restart, which the publisher SDK's "restartApp" asks for, runs the launcher again
       in a fresh process with the same arguments and data folder)
  130  stopped by SIGINT (143: by SIGTERM) after ending its frame and saving the preferences

exit status of --check-data:
  0    the data folder was sound (stale files, which the next launch removes, do not count)
  1    bad files were found and removed
  4    the package, its version file or file list, or the download folder cannot be read, or
       there is nothing to check the files against (no copy of a CDN list and no CDN reached))";

// The command line as given; main checks and converts the values that have a form of their own.
struct CommandLine {
  // An empty text stands for an option that was not given, which main tests with empty(). Where an
  // explicitly empty value must be refused instead, main asks the parser for the option's count.
  std::string scene, settings, package, logFile, caFile, sdkLog, checkData, screenshots, quitOnLog;
  std::vector<std::string> overrides;  // KEY=VALUE
  // The defaults from here on go through the same checks in main as a text typed by the user, so a
  // new default has to be in the form the option itself accepts.
  std::string data = "tevo-data";
  std::string deviceModel = "Linux desktop";
  std::string screen = "1920x1080";
  std::string safeArea;
  std::string orientation = "landscape-left";
  std::string view = "auto";
  // Kept as text so that main can refuse something like "12x" with its own message; when the
  // option is absent main uses 0, which means no limit.
  std::string frames;  // checked by main: a positive number
  bool fast = false;
  bool quiet = false;
  bool frameStats = false;
};

// Each option is bound by reference to a field of the CommandLine, which is filled only when the
// parser runs. The struct therefore has to outlive the parse, and main declares it before the app.
void AddOptions(CLI::App& app, CommandLine& c) {
  app.add_option("--package", c.package,
                 "the installed package: a zip archive (as tevo-pack builds it) or a folder with the same layout; "
                 "the first scene is its scene.json, the build settings its settings.json; empty: the folder of "
                 "--scene")
      ->type_name("PATH");
  app.add_option("--scene", c.scene, "the first scene (JSON), instead of the package's scene.json")->type_name("FILE");
  app.add_option("--settings", c.settings,
                 "the build settings (JSON object of texts), instead of the package's settings.json")
      ->type_name("FILE");
  // An option stored in a vector would by default take the following arguments as further values.
  // With extra arguments off, each --setting takes exactly one, so `--setting a=1 --setting b=2`
  // yields two entries in that order.
  app.add_option("--setting", c.overrides,
                 "set one build setting over the loaded ones; may be repeated (e.g. --setting "
                 "devCdnUrl=http://127.0.0.1:8083/)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  app.add_option("--ca-file", c.caFile,
                 "also trust the certificate authorities of FILE (PEM) for HTTPS, beside the system's store (a "
                 "studio's own CDN); the same as the build setting \"caBundle\"")
      ->type_name("FILE");
  app.add_option("--data", c.data, "the writable data folder (downloads, preferences)")->type_name("DIR");
  app.add_flag("--fast", c.fast, "run on the virtual clock: frames back to back, 1/60 s of game time each");
  app.add_option("--frames", c.frames, "stop after N frames (by default: run until the application quits)")->type_name("N");
  app.add_option("--screen", c.screen,
                 "the screen size in pixels; the safe area is the whole screen unless --safe-area narrows it")
      ->type_name("WxH");
  app.add_option("--safe-area", c.safeArea, "the part of the screen clear of notches and rounded corners")
      ->type_name("X,Y,W,H");
  app.add_option("--orientation", c.orientation, "portrait, portrait-upside-down, landscape-left or landscape-right")
      ->type_name("NAME");
  app.add_option("--device-model", c.deviceModel, "the device model reported to the layer")->type_name("TEXT");
  app.add_option("--log-file", c.logFile, "append the engine's log to FILE as well")->type_name("FILE");
  app.add_option("--quit-on-log", c.quitOnLog,
                 "quit after the frame in which a log line containing TEXT is written (for scripts that run the "
                 "launcher up to a milestone)")
      ->type_name("TEXT");
  app.add_option("--view", c.view,
                 "the update screen in the terminal: auto (redrawn in place on a terminal, a plain line per change "
                 "otherwise), live, plain or off. Keys 1-9 press the buttons the view lists. window: drawn in a "
                 "window of the --screen size instead, resizable, clicked with the mouse; closing it quits")
      ->type_name("MODE");
  app.add_option("--screenshots", c.screenshots,
                 "write a PNG of the update screen to DIR each time its visible state changes "
                 "(\"<frame>-<state>.png\"), and one at the end")
      ->type_name("DIR");
  app.add_option("--sdk-log", c.sdkLog,
                 "append every call the publisher SDK stand-in receives to FILE, one JSON line per call with its "
                 "arguments; the stand-in answers as the package's sdk.json configures it (or with its defaults)")
      ->type_name("FILE");
  app.add_flag("--quiet", c.quiet, "only warnings and errors on standard error");
  app.add_flag("--frame-stats", c.frameStats,
               "at exit, also print the main thread's work per frame (the engine's step, without the wait that "
               "paces the loop): the number of frames, the longest (and which it was), the median, the 90th, 99th "
               "and 99.9th percentiles, and how many frames took longer than 16.7 ms");
  app.add_option("--check-data", c.checkData,
                 "run no frames: check every stored file of the data folder DIR against its release and remove "
                 "the bad ones, which the next launch downloads again; print a summary (good, bad, stale, bytes). "
                 "A package with a key (\"codeSigningPublicKey\"): by the SHA-256 of the signed release manifest, "
                 "fetched from the CDN (\"devCdnUrl\", or --setting devCdnUrl=URL) for the resource version of the "
                 "last CDN file list read (DIR/tevo/android/filelist-<resVersion>) or else the CDN's current one. "
                 "Otherwise, or without the manifest: by that copy of the list, or else the CDN's list, by size and, "
                 "when the package's setting \"contentCrc\" is \"1\", by the CRC-32 of the content")
      ->type_name("DIR");
}

// A signal handler may portably write only a few kinds of object, and this type is one of them.
// The frame loop polls it at the end of a frame, and main later derives the exit status from it.
volatile std::sig_atomic_t g_stopSignal = 0;  // the signal that asked the run to stop, 0 for none
// Raised by the log tap that main installs for --quit-on-log and polled once per frame. Being
// atomic, it can be set from whichever thread writes the matching line. It is not lowered again.
std::atomic<bool> g_milestone{false};

// Only stores the number, because printing, allocating or calling the layer is not allowed inside
// a handler. If a second signal arrives before the loop has ended, the later one decides the
// message and the status.
void OnSignal(int signal) { g_stopSignal = signal; }

constexpr int kExitBeforeTheGame = 3;  // --frames ran out before the game had started
constexpr int kExitRestartLoop = 5;    // the application asked to restart too often

// A restart runs the launcher again in a fresh process (so the layer's single instances start
// afresh); the times of the recent restarts travel in this variable to stop a restart loop.
constexpr const char* kRestartsVariable = "TEVO_LAUNCHER_RESTARTS";
constexpr int kMostRestarts = 5;
constexpr double kRestartWindowSeconds = 10;

// Exits instead of returning, so the checks in main can use a value right after the test that
// guards it. std::exit does not destroy main's locals, so call this only before the engine and the
// layer exist.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "tevo-launcher: %s\n(see tevo-launcher --help)\n", message.c_str());
  std::exit(2);
}

// Returns the status rather than exiting, so that `return LoadError(...)` in main still destroys
// what has been built so far, in contrast to UsageError.
int LoadError(const std::string& message) {
  tevo::host::PrintLine("tevo-launcher: " + message);
  return 1;
}

// Where the start-up was, in the words of the update screen's phases; nothing once the game code
// has been loaded.
std::optional<std::string> WhereBeforeTheGame() {
  // Tested first because it overrides the other answers: once an assembly is loaded the game
  // counts as started, whatever the active state or the file counts say. Main takes the empty
  // result to mean exactly that.
  if (!tevo::engine::CodeRuntime::loadedAssemblies().empty()) return std::nullopt;
  // When there is no active state the cast yields null as well, and the file counts below decide.
  if (dynamic_cast<tevo::GameState*>(tevo::StateMachine::instance().activeState()) != nullptr) {
    return "loading the game code";
  }
  const auto& files = tevo::ResPackHelper::instance();
  // A total of 0 means no download has been set up. With 3 of 40 files finished the text is
  // "downloading 3 of 40 files", and it stays in this form at 40 of 40 until the state above
  // becomes active.
  if (files.total() > 0) {
    return "downloading " + std::to_string(files.finish()) + " of " + std::to_string(files.total()) + " files";
  }
  return "checking for updates";
}

// Seconds of the host's steady clock, for the rate limit of the failure lines.
double SteadySeconds() {
  // The clock's starting point is arbitrary, so only differences between two values mean anything.
  // On Linux it is shared by all processes since boot, which lets Restart compare times handed
  // over by an earlier process.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Failed requests go to the host's own lines for as long as it lives.
class FailureObserverScope {
 public:
  // The observer keeps a reference to the log, so the log must outlive this object. Main ensures
  // it by declaring the log first, as locals are destroyed in reverse order.
  explicit FailureObserverScope(tevo::host::FailedRequestLog& log) {
    tevo::engine::SetHttpFailureObserver([&log](const tevo::engine::HttpFailure& f) {
      log.Record(f.url, f.status, f.error, SteadySeconds());
    });
  }
  ~FailureObserverScope() { tevo::engine::SetHttpFailureObserver(nullptr); }
  // There is one observer for the whole process, so destroying a copy would remove it while the
  // original is still meant to be observing.
  FailureObserverScope(const FailureObserverScope&) = delete;
  FailureObserverScope& operator=(const FailureObserverScope&) = delete;
};

// How an entry of the package is named in messages.
std::string Describe(const tevo::engine::Package& package, std::string_view entry) {
  // For an entry "scene.json", a folder package gives "pkg/scene.json" and an archive gives
  // "pkg.zip!scene.json", so the message shows which kind of package was opened.
  if (std::filesystem::is_directory(package.path())) return (package.path() / entry).string();
  return package.path().string() + "!" + std::string(entry);
}

// The text of a package entry the host cannot run without.
std::string ReadRequired(const tevo::engine::Package& package, std::string_view entry) {
  // A missing entry is raised as an exception, not returned as empty text. Main's loading block
  // turns it into one error line and status 1.
  const auto bytes = package.Read(entry);
  if (!bytes) throw std::runtime_error("the package " + package.path().string() + " has no " + std::string(entry));
  return std::string(bytes->begin(), bytes->end());
}

// Runs the launcher again with `argv`, unless the application has restarted too often; returns
// the exit status when it cannot.
int Restart(char** argv, double now) {
  // Keeps the restart times that are still inside the window. With "100,104,109" in the variable
  // and now = 111, the ages are 11, 7 and 2 s: the first is dropped, the other two stay, and 111
  // joins them for the next process.
  std::vector<double> recent;
  if (const char* list = std::getenv(kRestartsVariable)) {
    for (const char* at = list; *at != '\0';) {
      char* end = nullptr;
      const double when = std::strtod(at, &end);
      // strtod leaves `end` where it started when no number can be read. Stopping there keeps a
      // malformed variable from looping forever; the times read before it still count.
      if (end == at) break;
      if (now - when < kRestartWindowSeconds) recent.push_back(when);
      // Steps over one comma if there is one. As a number has just been consumed, the position
      // advances on every pass either way.
      at = *end == ',' ? end + 1 : end;
    }
  }
  // The current request is not in the list yet. Five recent times therefore refuse the sixth
  // request, and the message adds one to count it.
  if (static_cast<int>(recent.size()) >= kMostRestarts) {
    tevo::host::PrintLine("tevo-launcher: the application asked to restart " + std::to_string(recent.size() + 1) +
                          " times within " + std::to_string(static_cast<int>(kRestartWindowSeconds)) +
                          " s; not restarting again");
    return kExitRestartLoop;
  }
  recent.push_back(now);
  std::string list;
  // Written in the form the loop above reads back: decimal numbers separated by commas, with no
  // comma in front of the first.
  for (const double when : recent) list += (list.empty() ? "" : ",") + std::to_string(when);
  ::setenv(kRestartsVariable, list.c_str(), 1);
  tevo::host::PrintLine("tevo-launcher: the application asked to restart; restarting");
  // A successful execv replaces the process without flushing stdio, so buffered output, such as
  // the summary on standard output, would be lost. The null argument flushes all output streams.
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv);
  // Reached only when execv has failed, since it does not return on success.
  tevo::host::PrintLine(std::string("tevo-launcher: cannot restart: ") + std::strerror(errno));
  return 1;
}

}  // namespace

// The steps depend on their order. Options are checked first, while leaving is still cheap; then
// the package, SDK configuration, settings and scene text are read and checked; only then is the
// layer built from them. After the frame loop the closing status is worked out while the layer
// still holds its state, the layer is finished, and last of all a restart may replace the process.
int main(int argc, char** argv) {
  CommandLine given;
  CLI::App app(kDescription, "tevo-launcher");
  tevo::cli::Setup(app, kExitStatuses);
  AddOptions(app, given);
  const auto unknown = [](const CLI::App&, const std::string& extra) { return "unknown option '" + extra + "'"; };
  // A status means the run ends here with it; no value means the options were stored and the run
  // goes on.
  if (const std::optional<int> status = tevo::cli::Parse(app, argc, argv, unknown)) return *status;
  const std::filesystem::path scene = given.scene, settings = given.settings, logFile = given.logFile,
                              caFile = given.caFile, sdkLog = given.sdkLog, checkData = given.checkData, screenshots = given.screenshots;
  // Not const like its neighbours: it may be filled in from the scene's folder and is made
  // absolute further down.
  std::filesystem::path package = given.package;
  const std::filesystem::path data = given.data;
  const std::string& deviceModel = given.deviceModel;
  const std::string& quitOnLog = given.quitOnLog;
  const bool fast = given.fast;

  std::vector<std::pair<std::string, std::string>> overrides;
  for (const std::string& text : given.overrides) {
    // Splits at the first '=', so the value may contain more of them: "a=b=c" gives the key "a"
    // and the text "b=c". "a=" sets an empty text, while "=b" is refused for lack of a key.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) UsageError("--setting needs KEY=VALUE, not '" + text + "'");
    overrides.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  // 0 means no limit in the loop's condition, which is why a given 0 is refused below instead of
  // being passed on.
  int64_t frames = 0;
  if (const std::string& text = given.frames; app.count("--frames") > 0) {
    char* end = nullptr;
    frames = std::strtoll(text.c_str(), &end, 10);
    // Both ends are checked: an empty text leaves `end` at the start, and "12x" leaves it at the
    // 'x'.
    if (end == text.c_str() || *end != '\0' || frames <= 0) UsageError("--frames needs a positive number, not '" + text + "'");
  }
  tevo::engine::ScreenSettings screen;
  {
    const std::string& text = given.screen;
    int w = 0, h = 0;
    char extra = 0;
    // The trailing %c is there to catch leftovers. "1920x1080" converts two items and passes,
    // "1920x1080p" converts three and "1920" only one, so both are refused.
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w <= 0 || h <= 0) {
      UsageError("--screen needs WIDTHxHEIGHT, not '" + text + "'");
    }
    screen.width = w;
    screen.height = h;
    screen.safeArea = {0, 0, static_cast<float>(w), static_cast<float>(h)};
  }
  // An empty text keeps the whole-screen area set just above. Otherwise exactly four numbers are
  // required, with the same %c test for leftovers.
  if (const std::string& text = given.safeArea; !text.empty()) {
    float x = 0, y = 0, w = 0, h = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%f,%f,%f,%f%c", &x, &y, &w, &h, &extra) != 4 || w <= 0 || h <= 0) {
      UsageError("--safe-area needs X,Y,WIDTH,HEIGHT, not '" + text + "'");
    }
    screen.safeArea = {x, y, w, h};
  }
  {
    static const std::pair<const char*, tevo::engine::ScreenOrientation> kNames[] = {
        {"portrait", tevo::engine::ScreenOrientation::Portrait},
        {"portrait-upside-down", tevo::engine::ScreenOrientation::PortraitUpsideDown},
        {"landscape-left", tevo::engine::ScreenOrientation::LandscapeLeft},
        {"landscape-right", tevo::engine::ScreenOrientation::LandscapeRight},
    };
    bool known = false;
    for (const auto& [text, orientation] : kNames) {
      if (given.orientation == text) {
        screen.orientation = orientation;
        known = true;
      }
    }
    if (!known) UsageError("unknown --orientation '" + given.orientation + "'");
  }
  // An empty text is found in any line, so it would end the run at the first line logged. The
  // count tells an empty value apart from an absent option.
  if (quitOnLog.empty() && app.count("--quit-on-log") > 0) UsageError("--quit-on-log needs a text");
  auto viewMode = tevo::host::TerminalView::Mode::Live;
  bool window = false;
  if (const std::string& mode = given.view; mode == "auto" || mode == "live") {
    viewMode = tevo::host::TerminalView::Mode::Live;
  } else if (mode == "plain") {
    viewMode = tevo::host::TerminalView::Mode::Plain;
  } else if (mode == "off") {
    viewMode = tevo::host::TerminalView::Mode::Off;
  } else if (mode == "window") {
    // The window takes the place of the terminal view; the flag also turns on drawing in the
    // engine options and opens the window before the loop.
    viewMode = tevo::host::TerminalView::Mode::Off;
    window = true;
  } else {
    UsageError("--view needs auto, live, plain, off or window, not '" + mode + "'");
  }
  if (given.quiet) tevo::engine::Log::SetStderrLevel(tevo::engine::LogLevel::Warning);
  // A storage fault that an end-to-end test puts in the way of the file layer; unset for players.
  tevo::engine::WriteFault::SetFromEnvironment();
  // This mode returns from here, so it needs no scene, builds no engine and installs no signal
  // handlers. It gets the overrides as a list, with the CA file appended after them.
  if (!checkData.empty()) {
    // Needs its own test, because the general one below would also accept --scene alone.
    if (package.empty()) UsageError("--check-data needs --package");
    tevo::host::DataCheckOptions check;
    check.settings = overrides;
    if (!caFile.empty()) check.settings.emplace_back("caBundle", caFile.string());
    return tevo::host::CheckData(checkData, package, [](const std::string& line) { std::printf("%s\n", line.c_str()); },
                                 nullptr, check);
  }
  if (scene.empty() && package.empty()) UsageError("--package or --scene is required");
  // "dir/scene.json" gives "dir"; a bare "scene.json" has no parent path, so the working folder is
  // used.
  if (package.empty()) package = scene.has_parent_path() ? scene.parent_path() : std::filesystem::path(".");
  if (!logFile.empty() && !tevo::engine::Log::SetFile(logFile)) return 1;

  // The package path is absolute, so that the addresses the layer builds from it stay valid
  // whatever the working folder.
  std::error_code ec;
  // The error_code form does not throw; on failure the path stays as given. Normalising works on
  // the text alone: an absolute "/a/x/../b" becomes "/a/b" without looking at the disk.
  const std::filesystem::path absolute = std::filesystem::absolute(package, ec);
  if (!ec) package = absolute.lexically_normal();

  tevo::engine::EngineOptions options;
  options.dataPath = data;
  options.packagePath = package;
  options.virtualClock = fast;
  options.deviceModel = deviceModel;
  options.screen = screen;
  // The update screen is drawn only when something uses the picture, either the window or the
  // screenshots.
  options.drawUi = window || !screenshots.empty();
  std::string sceneText;
  tevo::engine::PublisherNativeSdkConfig sdkConfig;
  try {
    // Opened first, because the SDK configuration and, unless files were given, the settings and
    // the scene are read from it.
    options.package = tevo::engine::Package::Open(package);
    // The inner block only puts the entry's name in front of a configuration error, then hands it
    // to the outer handler like the other loading errors.
    try {
      sdkConfig = tevo::engine::PublisherNativeSdkConfig::FromPackage(*options.package);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(Describe(*options.package, tevo::engine::PublisherNativeSdk::kConfigEntry) + ": " +
                               e.what());
    }
    if (!settings.empty()) {
      options.buildSettings = tevo::engine::BuildSettings::LoadFromFile(settings);
    } else {
      options.buildSettings = tevo::engine::BuildSettings::FromText(ReadRequired(*options.package, "settings.json"),
                                                                   Describe(*options.package, "settings.json"));
    }
    // With --scene the text stays empty and the layer is given the file's path instead.
    if (scene.empty()) sceneText = ReadRequired(*options.package, "scene.json");
  } catch (const std::exception& e) {
    return LoadError(e.what());
  }
  // Applied after loading, so that the command line goes over the package or the settings file.
  // The texts are moved out, so `overrides` must not be read after this loop.
  for (auto& [key, text] : overrides) options.buildSettings.Set(std::move(key), std::move(text));
  // Set after the overrides, so --ca-file goes over a "caBundle" given by --setting. The path is
  // made absolute so that it does not depend on the working folder.
  if (!caFile.empty()) options.buildSettings.Set("caBundle", std::filesystem::absolute(caFile).lexically_normal().string());
  // Has to follow the overrides, since it is the final settings that count. All three checks run
  // while the list is built, and the first fault in this order is the one reported.
  for (const auto& fault : {tevo::host::CheckAddressSettings(options.buildSettings),
                            tevo::host::CheckCaBundle(options.buildSettings), tevo::host::CheckDataFolder(data)}) {
    if (fault) return LoadError(*fault);
  }
  // Worked out before `options` is moved into the seam, because Describe needs the package it
  // holds.
  const std::string sceneOrigin = scene.empty() ? Describe(*options.package, "scene.json") : scene.string();

  // Declared before the observer and the layer, so it is destroyed after both; a request that
  // fails while the layer is being torn down can still be recorded.
  tevo::host::FailedRequestLog failures(tevo::host::PrintLine);
  const FailureObserverScope observing(failures);
  // Everything below reaches the layer through its host seam (boot/LayerHost.h).
  tevo::LayerHostSetup seam;
  // The layer reaches the SDK from its first frame on, when the scene's setup uses it.
  const auto sdk = std::make_shared<tevo::engine::PublisherNativeSdk>(std::move(sdkConfig));
  if (!sdkLog.empty() && !sdk->SetLogFile(sdkLog)) return LoadError("cannot open the SDK log " + sdkLog.string());
  seam.currentActivity = sdk;
  seam.engine = std::move(options);
  seam.sceneFile = scene;
  seam.sceneText = std::move(sceneText);
  seam.sceneOrigin = sceneOrigin;
  // An optional lets the constructor run inside the try block while the layer itself lives on to
  // the end of main.
  std::optional<tevo::LayerHost> layer;
  try {
    layer.emplace(std::move(seam));
  } catch (const tevo::LayerHostError& e) {
    return LoadError(e.what());
  }
  tevo::engine::Engine& engine = layer->engine();
  // The scene may set its own fallback CDN address over "devCdnUrl".
  if (const tevo::GameSetup* setup = tevo::GameSetup::instance();
      setup != nullptr && !setup->cdnUrl.empty() && setup->cdnUrl != engine.buildSettings().Get("devCdnUrl")) {
    // Possible only now, because the scene's setup object exists once the layer has loaded the
    // scene. An address equal to "devCdnUrl" is skipped, as it was covered by the settings check
    // above.
    if (const auto fault = tevo::host::CheckCdnAddress("the scene's cdnUrl", setup->cdnUrl)) return LoadError(*fault);
  }

  if (!quitOnLog.empty()) {
    // The tap holds its own copy of the text. It is installed after the layer is built, so lines
    // logged during loading do not count as the milestone.
    tevo::engine::Log::SetTap([quitOnLog](tevo::engine::LogLevel, std::string_view line) {
      if (line.find(quitOnLog) != std::string_view::npos) g_milestone = true;
    });
  }
  // Installed only once loading is done. From here on a signal lets the current frame finish and
  // goes through the closing steps below instead of cutting the run off.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // The log's lines take the console's way, so that a live view stays whole below them.
  tevo::engine::Log::SetStderrWriter(tevo::host::PrintLine);
  tevo::host::TerminalView view(viewMode);
  std::unique_ptr<tevo::engine::UiWindow> shown;
  if (window) {
    std::string error;
    shown = tevo::engine::OpenSdlWindow("tevo-launcher", engine.screen().width, engine.screen().height, error);
    if (!shown) return LoadError("cannot open a window: " + error);
  }
  std::optional<tevo::host::Screenshots> pictures;
  if (!screenshots.empty()) pictures.emplace(screenshots);
  tevo::engine::PointerInput& pointer = layer->pointer();
  // The draw count last shown in the window. Setting it to -1 makes the comparison below fail to
  // match, so the picture is presented again even if nothing new was drawn.
  int64_t presented = -1;
  tevo::host::FrameStats frameStats;
  // Taken after loading, so the seconds in the summary cover the frame loop and the closing steps
  // before it, not the start-up.
  const auto started = std::chrono::steady_clock::now();
  int64_t ran = 0;
  while (layer->state() != tevo::LayerHostState::Exiting && layer->state() != tevo::LayerHostState::Restarting &&
         (frames == 0 || ran < frames)) {
    // The window's events of the past frame: the screen follows its size, the mouse presses.
    tevo::engine::WindowEvent event;
    while (shown && shown->PollEvent(event)) {
      using Kind = tevo::engine::WindowEvent::Kind;
      if (event.kind == Kind::Close) {
        layer->RequestExit();
      } else if (event.kind == Kind::Resized && event.x > 0 && event.y > 0) {
        // Starts from a copy of the current screen so that the orientation is kept. The safe area
        // becomes the whole window, even if --safe-area had narrowed it at the start.
        tevo::engine::ScreenSettings resized = engine.screen();
        resized.width = event.x;
        resized.height = event.y;
        resized.safeArea = {0, 0, static_cast<float>(event.x), static_cast<float>(event.y)};
        layer->SetScreen(resized);
      } else if (event.kind == Kind::PointerDown) {
        pointer.Press(static_cast<float>(event.x), static_cast<float>(event.y));
      } else if (event.kind == Kind::PointerUp) {
        pointer.Release(static_cast<float>(event.x), static_cast<float>(event.y));
      } else if (event.kind == Kind::Exposed) {
        presented = -1;
      }
    }
    // Closing the window takes effect here, before another frame is run or counted.
    if (layer->state() == tevo::LayerHostState::Exiting) break;
    layer->TickPaced();
    // Raised before the number is used, so the first frame is number 1 for the screenshots. With
    // --frames 3 the loop's test passes at 0, 1 and 2.
    ++ran;
    if (given.frameStats) frameStats.Record(engine.lastStepSeconds());
    view.Refresh();
    if (pictures) pictures->Frame(engine, ran);
    // Presents only when the renderer has drawn since the last time, which spares the window an
    // identical picture on quiet frames.
    if (shown && layer->renderer()->drawCount() != presented) {
      presented = layer->renderer()->drawCount();
      shown->Present(layer->renderer()->frame());
    }
    // Must use the same clock as the times given to Record by the observer, or the rate limit
    // would compare unrelated values.
    failures.Tick(SteadySeconds());
    // Asks the layer to leave instead of breaking out, so the loop ends through its own condition
    // on the layer's state.
    if (g_stopSignal != 0 || g_milestone) layer->RequestExit();
  }
  // Ended before the closing lines are printed, so that those come after the view's last output.
  view.Finish();
  if (pictures) pictures->Finish(engine, ran);
  failures.Finish();
  int status = 0;
  // Read once into a local, since the handler can still change it. A signal takes precedence over
  // the other outcomes: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
  if (const int signal = g_stopSignal; signal != 0) {
    const auto where = WhereBeforeTheGame();
    tevo::host::PrintLine(std::string("tevo-launcher: stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                          (where ? " while " + *where : " in the game"));
    status = 128 + signal;
  } else if (layer->state() != tevo::LayerHostState::Exiting && layer->state() != tevo::LayerHostState::Restarting) {
    // Reached when the frame limit ended the loop. If the game had already started there is
    // nothing to report and the status stays 0.
    if (const auto where = WhereBeforeTheGame()) {
      tevo::host::PrintLine("tevo-launcher: " + std::to_string(ran) + " frames ran out before the game started, while " +
                            *where);
      status = kExitBeforeTheGame;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Formatted before the layer is finished, so the figures are those at the end of the loop, but
  // printed after it.
  char summary[160];
  std::snprintf(summary, sizeof summary, "tevo-launcher: %d files downloaded, %llu bytes, %.2f s, %lld frames",
                tevo::ResPackHelper::instance().finish(),
                static_cast<unsigned long long>(tevo::HttpDownLoadHelper::instance().totalDownSize()), seconds,
                static_cast<long long>(ran));
  // Has to come before the restart below: execv runs no destructors, so whatever the layer does on
  // finishing must be done by now.
  layer->Finish();
  std::printf("%s\n", summary);
  if (given.frameStats) std::printf("tevo-launcher: %s\n", frameStats.Summary().c_str());
  // A run stopped by a signal has a non-zero status by now, so it is not restarted even if the
  // application asked for it.
  if (status == 0 && layer->state() == tevo::LayerHostState::Restarting) {
    // Closed by hand for the same reason: a successful Restart never returns to destroy it.
    shown.reset();
    return Restart(argv, SteadySeconds());
  }
  return status;
}
