// The host seam on the virtual clock with the scripted HTTP backend: what a start needs before the
// first frame, the native side published for the layer, the states a host reads after each tick,
// and the preferences kept by Finish. Each case runs in its own process (one layer per process).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "boot/LayerHost.h"
#include "common/BootScene.h"
#include "common/LaunchFixture.h"
#include "common/ScriptedHttpBackend.h"
#include "common/TempDir.h"
#include "engine/NativeBridge.h"
#include "engine/Package.h"

namespace {

namespace fs = std::filesystem;
using tevo::LayerHost;
using tevo::LayerHostError;
using tevo::LayerHostSetup;
using tevo::LayerHostState;
using tevo::test::LaunchFixture;

// The folders come first because a file stream does not create them. The temporary stream closes
// at the end of its statement, so the bytes are in the file when Write returns.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing file reads as an empty string, so a check on the text fails in the ordinary way.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a package holds, and what the host hands over with it.
struct Start {
  // A refusal case switches off one of these or replaces the scene, and the rest keep their
  // defaults, so the error can be traced to that one change.
  bool versionFile = true;
  bool fileList = true;
  bool bundleSettings = true;
  std::string scene = tevo::test::BootSceneJson();
};

// The entries are written before Package::Open looks at the folder. Everything the layer writes
// goes to the separate data folder.
LayerHostSetup SetupFor(const fs::path& dir, const Start& start) {
  const fs::path package = dir / "package";
  fs::create_directories(package);
  // The last field, 1000, is the resource version, and it names the file list written next as
  // builtin/1000. The two must change together, as must the reason expected by the NoFileList
  // case.
  if (start.versionFile) Write(package / "builtin/version", LaunchFixture::VersionFile(1, 0, 100, 1000));
  // A list without entries is still a file: four zero bytes holding the count.
  if (start.fileList) Write(package / "builtin/1000", LaunchFixture::FileList({}));
  LayerHostSetup setup;
  setup.engine.dataPath = dir / "data";
  setup.engine.packagePath = package;
  setup.engine.package = tevo::engine::Package::Open(package);
  setup.engine.virtualClock = true;
  setup.engine.startUtcTicks = tevo::test::kTestStartUtcTicks;
  setup.engine.randomSeed = 1;
  setup.engine.http = std::make_unique<tevo::test::ScriptedHttpBackend>();  // answers nothing unscripted
  setup.engine.buildSettings.Set("devCdnUrl", "https://cdn.test/");
  if (start.bundleSettings) {
    setup.engine.buildSettings.Set("codeBundle", "Game-dll");
    setup.engine.buildSettings.Set("aotAssemblies", "A-dll,B-dll,C-dll,D-dll,E-dll,F-dll");
  }
  setup.sceneText = start.scene;
  setup.sceneOrigin = "test scene";
  return setup;
}

struct Refusal {
  const char* name;
  Start start;
  // It is matched with find, so it may stop mid-phrase, as "no file list (builtin/1000" does.
  const char* reason;  // a part of the error's text
};

class LayerHostRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LayerHostRefusal, AStartTheLayerCannotRunFromIsRefusedWithTheReason) {
  tevo::test::TempDir dir;
  // A try block rather than EXPECT_THROW, because the text is checked as well as the type. An
  // exception of another type is not caught here and fails the test.
  try {
    LayerHost layer(SetupFor(dir.path(), GetParam().start));
    FAIL() << "started";
  } catch (const LayerHostError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LayerHostRefusal,
    ::testing::Values(Refusal{"NoVersionFile", {.versionFile = false}, "no version file (builtin/version)"},
                      Refusal{"NoFileList", {.fileList = false}, "no file list (builtin/1000"},
                      Refusal{"NoBundleSettings", {.bundleSettings = false}, "\"codeBundle\""},
                      Refusal{"ASceneOfAnUnknownType",
                              {.scene = R"({"objects": [{"name": "X", "components": [{"type": "NoSuchType"}]}]})"},
                              "NoSuchType"}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

TEST(LayerHost, TheNativeSideIsPublishedForTheLayerBeforeItsFirstFrame) {
  tevo::test::TempDir dir;
  LayerHostSetup setup = SetupFor(dir.path(), {});
  // The test keeps its own reference, since the setup is moved into the layer. No Tick follows, so
  // the activity has to be published by the constructor.
  auto activity = std::make_shared<tevo::engine::NativeObject>("com.studio.GameActivity");
  setup.currentActivity = activity;
  LayerHost layer(std::move(setup));
  EXPECT_EQ(tevo::engine::NativeBridge::GetStatic(tevo::engine::kPlayerClass, tevo::engine::kCurrentActivityField),
            activity);
}

struct Ending {
  const char* name;
  // A plain function pointer is enough because the lambdas below capture nothing.
  void (*ask)(LayerHost&);
  LayerHostState state;
};

class LayerHostEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(LayerHostEnding, TheStartUpRunsFrameByFrameUntilTheApplicationAsksToEnd) {
  tevo::test::TempDir dir;
  // Declared before the layer, so the flag that the callback refers to outlives it. The same order
  // keeps the temporary folder until the layer is gone.
  bool handedOver = false;
  LayerHostSetup setup = SetupFor(dir.path(), {});
  setup.onHandOver = [&handedOver] { handedOver = true; };
  LayerHost layer(std::move(setup));
  EXPECT_EQ(layer.state(), LayerHostState::Starting);
  // The unscripted backend fails each request it is given, so the start-up cannot get past its
  // downloads. Thirty ticks must make exactly thirty engine frames.
  for (int frame = 0; frame < 30; ++frame) layer.Tick();
  EXPECT_EQ(layer.engine().clock().frameCount(), 30);
  // No CDN answers: the layer is still at its start-up, and no game took over.
  EXPECT_EQ(layer.state(), LayerHostState::Starting);
  EXPECT_FALSE(layer.handedOver());

  // The request is made between frames, and the state is read after one more tick.
  GetParam().ask(layer);
  layer.Tick();
  EXPECT_EQ(layer.state(), GetParam().state);
  // Checked last, so that the tick which ends the run is covered too.
  EXPECT_FALSE(handedOver);
}

// Exiting is reached both from the host and from the application, while a restart has a state of
// its own. The names become parts of test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, LayerHostEnding,
    ::testing::Values(Ending{"TheHostEndsTheRun", [](LayerHost& l) { l.RequestExit(); }, LayerHostState::Exiting},
                      Ending{"TheApplicationQuits", [](LayerHost& l) { l.engine().application().Quit(); },
                             LayerHostState::Exiting},
                      Ending{"TheApplicationAsksToRestart",
                             [](LayerHost& l) { l.engine().application().RequestRestart(); },
                             LayerHostState::Restarting}),
    [](const ::testing::TestParamInfo<Ending>& param) { return std::string(param.param.name); });

TEST(LayerHost, FinishKeepsThePreferencesAndRunsOnce) {
  tevo::test::TempDir dir;
  LayerHost layer(SetupFor(dir.path(), {}));
  layer.Tick();
  layer.engine().prefs().SetString("studioKey", "kept");
  layer.Finish();
  // The key must still be in the file after a second call. The file is read while the layer is
  // alive, so a save made by its destructor would come too late.
  layer.Finish();
  EXPECT_NE(ReadText(dir.path() / "data/prefs.json").find("studioKey"), std::string::npos);
}

}  // namespace
