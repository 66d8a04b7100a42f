/*
 * Boots small scenes around `Main` and steps the engine frame by frame, checking what the boot
 * sets up, when it enters the first state, and how scene loads, frames and pauses are passed on.
 * `MainTest` mostly boots without the SDK, where the first frame is enough to reach a state.
 * `MainSdkTest` adds a native SDK with configured answers and scripted HTTP replies, because there
 * the boot waits first for the SDK and then for the CDN list. `GlobalAOT`, `Main` and
 * `SDKInterface` hold static state that outlives an engine, so a case that starts several engines
 * must reset what it checks.
 */
#include "boot/Main.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "boot/GlobalAOT.h"
#include "boot/StateMachine.h"
#include "common/BootScene.h"
#include "common/EngineFixture.h"
#include "common/LaunchFixture.h"
#include "config/GameSetup.h"
#include "engine/GameObject.h"
#include "engine/PublisherNativeSdk.h"
#include "sdk/SDKInterface.h"
#include "sdk/SDKListenerOrvan.h"
#include "update/ResUpdateState.h"

namespace tevo {
namespace {

using engine::LogLevel;

class MainTest : public test::EngineFixture {
 protected:
  // The log switch is stored before the scene loads because `Logger` reads it only once; read too
  // early, it would stay off and the checks on logged lines would fail.
  void Boot(const std::string& setup = R"({"useSdk": false})") {
    engine->prefs().SetString("opengm", "1");
    engine->LoadScene(test::BootScene(setup));
  }
};

TEST_F(MainTest, WithoutTheSdkTheFirstStartEntersTheResourceUpdateState) {
  Boot();
  // Loading the scene alone enters no state; that takes the first frame.
  EXPECT_EQ(StateMachine::instance().activeState(), nullptr);
  StepFrames(1);
  ASSERT_NE(Main::main(), nullptr);
  EXPECT_TRUE(Main::main()->begin());
  // The cast gives null for any other kind of state, so this checks the type as well as the
  // presence.
  EXPECT_NE(dynamic_cast<ResUpdateState*>(StateMachine::instance().activeState()), nullptr);
  EXPECT_TRUE(log.Contains(LogLevel::Info, "-------- Main Awake ----------"));
  EXPECT_TRUE(log.Contains(LogLevel::Info, "----------- ResUpdateState OnEnter"));
}

TEST_F(MainTest, FirstStartSetsTheRunningModeAndKeepsItsObjectsAcrossSceneLoads) {
  Boot();
  StepFrames(1);
  const auto& app = engine->application();
  EXPECT_EQ(app.targetFrameRate(), 60);
  EXPECT_EQ(app.sleepTimeout(), engine::kSleepTimeoutNeverSleep);
  EXPECT_TRUE(app.runInBackground());
  ASSERT_TRUE(GlobalAOT::main());
  ASSERT_TRUE(GlobalAOT::mainCamera());
  ASSERT_TRUE(GlobalAOT::eventSystem());
  EXPECT_EQ(GlobalAOT::eventSystem()->gameObject().name(), "EventSystem");

  // A second scene with no objects: what is still there afterwards was kept across the load, not
  // created again by the new scene.
  engine->LoadScene(engine::SceneDescription{"Next", 3, {}});
  StepFrames(1);
  EXPECT_TRUE(GlobalAOT::main());
  EXPECT_TRUE(GlobalAOT::mainCamera());
}

TEST_F(MainTest, ASceneLoadReachesTheActiveStateWithItsBuildIndex) {
  struct Probe final : IState {
    // Starts at -1, which is no build index, so a call that never came cannot pass for scene 0.
    int level = -1;
    void OnEnter() override {}
    void OnExit() override {}
    void OnUpdate() override {}
    void OnFixedUpdate() override {}
    void OnLevelWasLoaded(int l) override { level = l; }
  };
  Boot();
  StepFrames(1);
  auto probe = std::make_shared<Probe>();
  StateMachine::instance().Register(9, probe);
  StateMachine::instance().SetActiveState(9);
  engine->LoadScene(engine::SceneDescription{"Next", 3, {}});
  // No frame is stepped in between, so the state must be told during `LoadScene` itself.
  EXPECT_EQ(probe->level, 3);
}

TEST_F(MainTest, TheFrameLoopTicksTheActiveStateEveryFrameAndEveryFixedStep) {
  struct Counter final : IState {
    int updates = 0, fixed = 0;
    void OnEnter() override {}
    void OnExit() override {}
    void OnUpdate() override { ++updates; }
    void OnFixedUpdate() override { ++fixed; }
    void OnLevelWasLoaded(int) override {}
  };
  Boot();
  // This frame lets the boot enter its own first state before the counter replaces it; otherwise
  // the boot could replace the counter.
  StepFrames(1);
  auto counter = std::make_shared<Counter>();
  StateMachine::instance().Register(9, counter);
  StateMachine::instance().SetActiveState(9);
  StepFrames(60);  // one second: 60 frames, 50 fixed steps
  EXPECT_EQ(counter->updates, 60);
  // One step of tolerance, since fixed steps need not line up with the start and end of the 60
  // frames.
  EXPECT_NEAR(counter->fixed, 50, 1);
}

TEST_F(MainTest, APauseOfNinePointNineSecondsGivesNinePauseSeconds) {
  Boot();
  StepFrames(1);
  // A value that no pause produces, so an unwanted write by the lone resume would show.
  GlobalAOT::set_pauseSecond(-1);
  engine->SetPaused(false);  // a resume without a recorded pause changes nothing
  EXPECT_EQ(GlobalAOT::pauseSecond(), -1);
  engine->SetPaused(true);
  // The clock counts in units of 100 ns: 99,000,000 of them are 9.9 s, which is cut to 9 and not
  // rounded to 10.
  engine->clock().AdvanceWallClock(99'000'000);
  engine->SetPaused(false);
  EXPECT_EQ(GlobalAOT::pauseSecond(), 9);
}

TEST_F(MainTest, WithoutAMainCameraStartUpDoesNotProceed) {
  // `Boot` is not used because this scene must lack a camera. The component types have to be
  // registered before `FromText` looks them up by name.
  RegisterLayerComponents();
  engine->LoadScene(engine::SceneDescription::FromText(
      R"({"objects": [{"name": "Boot", "components": [{"type": "Main"}, {"type": "GameSetup"}]}]})", "t",
      engine::ComponentRegistry::Global()));
  StepFrames(2);
  EXPECT_EQ(StateMachine::instance().activeState(), nullptr);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "MainCamera"));
}

TEST_F(MainTest, ScreenOrientationIsUnknownUntilALandscapeOneIsSeen) {
  EXPECT_EQ(Main::screenOrientation(), ScreenOrientation::Unknown);
  Main::set_curDevOrientation(4);
  EXPECT_EQ(Main::screenOrientation(), ScreenOrientation::LandscapeRight);
}

// The crash reporter starts whether or not the SDK is used: its own output off, the build's app
// id, the handler for fatal errors on.
TEST_F(MainTest, TheBootStartsTheCrashReporterWithTheBuildsAppId) {
  // The run without the SDK comes first, while `initSdk` still has its start value.
  for (const bool useSdk : {false, true}) {
    engine::EngineOptions options = Options();
    options.buildSettings.Set("crashReporterAppId", "9f8e7d6c5b");
    // The old engine is destroyed before the new one is built; assigning the new one directly
    // would have both alive for a moment.
    engine.reset();
    engine = std::make_unique<engine::Engine>(std::move(options));
    Boot(useSdk ? R"({"useSdk": true})" : R"({"useSdk": false})");
    // Set by hand between the scene load and the first frame, because no native SDK is installed
    // here to report success.
    if (useSdk) GlobalAOT::set_initSdk(true);
    StepFrames(1);
    const engine::CrashReporter& reporter = engine->crashReporter();
    EXPECT_FALSE(reporter.debug()) << useSdk;
    EXPECT_EQ(reporter.appId(), "9f8e7d6c5b") << useSdk;
    EXPECT_TRUE(reporter.handlerEnabled()) << useSdk;
    EXPECT_FALSE(log.Contains(engine::LogLevel::Info, "crash reporter: initialised with app id 9f8e7d6c5b"));
  }
}

}  // namespace
}  // namespace tevo

namespace tevo {
namespace {

using Http = test::ScriptedHttpBackend;
using Json = nlohmann::json;

constexpr const char* kCdnList = "https://config.test/config/android4/varnek_urls.txt";

// A boot with the publisher SDK: the stand-in plays the native SDK, as the launcher hosts it.
class MainSdkTest : public test::LaunchFixture {
 protected:
  engine::EngineOptions Options() override {
    auto options = LaunchFixture::Options();
    options.buildSettings.Set("analyticsProjectId", "0123456789abcdef0123456789abcdef");
    options.buildSettings.Set("sdkAppKey", "Tevo_Test_App_Key_0123456789?abc");
    return options;
  }

  // Call it before `Boot`: loading the scene already sends `init` to the SDK, before any frame is
  // stepped.
  std::shared_ptr<engine::PublisherNativeSdk> InstallSdk(const std::string& config = "{}") {
    return engine::PublisherNativeSdk::Install(engine::PublisherNativeSdkConfig::Parse(config));
  }
};

// The hub goes on the main camera's object, the native SDK learns that object's name and is
// initialised with the ids it reported, the build's keys and the locale; the boot then waits.
// Only the init success (here three frames later) continues it, with the CDN list request.
TEST_F(MainSdkTest, TheBootInitialisesTheSdkAndWaitsForItsSuccessBeforeRequestingTheCdnList) {
  const auto sdk = InstallSdk(
      R"({"partnerId": 4107, "gameId": 8121,
          "answers": {"init": [{"entry": "CallInitSuccess", "text": "", "frames": 3}]}})");
  // Scripted ahead of the boot so that the reply is ready when the request goes out.
  http->On(kCdnList, Http::Body("ResDownLoadDev=http://cdn.test/\n"));
  Boot(R"({"useSdk": true, "version": 9999})");

  engine::GameObject* camera = engine::GameObject::FindWithTag("MainCamera");
  ASSERT_NE(camera, nullptr);
  SDKListenerOrvan* hub = camera->GetComponent<SDKListenerOrvan>();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(GlobalAOT::sdkListenerOrvan().Get(), hub);
  EXPECT_EQ(sdk->listenerObjectName(), "Main Camera");
  // Read without stepping a frame, so `init` must have been sent, exactly once, during the scene
  // load.
  const auto inits = sdk->CallsOf("init");
  ASSERT_EQ(inits.size(), 1u);
  const Json info = Json::parse(std::get<std::string>(inits[0].args.at(0)));
  // Compared as parsed JSON, so key order does not matter but types do: the SDK's numeric 4107 and
  // 8121 must arrive as strings.
  EXPECT_EQ(info, Json::parse(R"({"pid": "4107", "tavriAppID": "0123456789abcdef0123456789abcdef", "gid": "8121",
                                  "appKey": "Tevo_Test_App_Key_0123456789?abc",
                                  "localInfo": {"language": "zh", "country": "CN", "script": "Hans"},
                                  "mediaSdk": null})"));

  // The answer is due in the third frame, so after two there must be neither a success nor a
  // request.
  StepFrames(2);
  EXPECT_FALSE(GlobalAOT::initSdk());
  EXPECT_EQ(http->CountRequests(kCdnList), 0u);
  // `begin` is true while the boot waits for the SDK, drops to false when the success sets off the
  // list request, and is true again once the list has arrived.
  EXPECT_TRUE(Main::main()->begin());
  StepFrames(1);
  EXPECT_TRUE(GlobalAOT::initSdk());
  EXPECT_TRUE(SDKInterface::instance().hasInit());
  EXPECT_FALSE(Main::main()->begin()) << "the CDN list is outstanding";
  StepFrames(3);
  EXPECT_EQ(http->CountRequests(kCdnList), 1u);
  EXPECT_TRUE(Main::main()->begin());
  ASSERT_NE(StateMachine::instance().activeState(), nullptr);
  EXPECT_EQ(GameSetup::instance()->GetCdnUrl(), "http://cdn.test/");
}

// Without an init success the boot goes no further, whatever else the SDK answers.
TEST_F(MainSdkTest, AnInitFailureLeavesTheBootWaiting) {
  const auto sdk = InstallSdk(R"({"answers": {"init": [{"entry": "CallInitFail", "text": {"code": "-1", "msg": "down"}}]}})");
  Boot(R"({"useSdk": true})");
  // Far more frames than the success case needs, so a boot that went on late would be caught.
  StepFrames(30);
  EXPECT_FALSE(GlobalAOT::initSdk());
  EXPECT_EQ(http->CountRequests(kCdnList), 0u);
  EXPECT_EQ(StateMachine::instance().activeState(), nullptr);
}

// The boot reads the device orientation from the SDK once it is initialised; only the two
// landscape orientations are kept.
TEST_F(MainSdkTest, TheBootKeepsTheSdksOrientationOnlyWhenItIsLandscape) {
  struct Case {
    int32_t reported;
    ScreenOrientation kept;
  };
  // 3 and 4 map to the two landscape values; 1 and 6 have to end as `Unknown`.
  for (const Case c : {Case{3, ScreenOrientation::LandscapeLeft}, Case{4, ScreenOrientation::LandscapeRight},
                       Case{1, ScreenOrientation::Unknown}, Case{6, ScreenOrientation::Unknown}}) {
    // The orientation is static: without this, the 4 of the second case could still be in place
    // when the third reports 1.
    Main::set_curDevOrientation(0);
    StartEngine();
    InstallSdk(R"({"orientation": )" + std::to_string(c.reported) + "}");
    Boot(R"({"useSdk": true})");
    StepFrames(2);
    ASSERT_TRUE(GlobalAOT::initSdk()) << c.reported;
    EXPECT_EQ(Main::screenOrientation(), c.kept) << c.reported;
    // Both outlive the engine. Left set, the flag would satisfy the next case's `initSdk` check
    // before its own SDK had answered.
    GlobalAOT::set_initSdk(false);
    SDKInterface::ResetInstance();
  }
}

}  // namespace
}  // namespace tevo
