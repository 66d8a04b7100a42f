#include "boot/Main.h"

#include <gtest/gtest.h>

#include "boot/GlobalAOT.h"
#include "boot/StateMachine.h"
#include "common/BootScene.h"
#include "common/EngineFixture.h"
#include "engine/GameObject.h"
#include "update/ResUpdateState.h"

namespace tevo {
namespace {

using engine::LogLevel;

class MainTest : public test::EngineFixture {
 protected:
  void Boot(const std::string& setup = R"({"useSdk": false})") {
    engine->prefs().SetString("opengm", "1");
    engine->LoadScene(test::BootScene(setup));
  }
};

TEST_F(MainTest, WithoutTheSdkTheFirstStartEntersTheResourceUpdateState) {
  Boot();
  EXPECT_EQ(StateMachine::instance().activeState(), nullptr);
  StepFrames(1);
  ASSERT_NE(Main::main(), nullptr);
  EXPECT_TRUE(Main::main()->begin());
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

  engine->LoadScene(engine::SceneDescription{"Next", 3, {}});
  StepFrames(1);
  EXPECT_TRUE(GlobalAOT::main());
  EXPECT_TRUE(GlobalAOT::mainCamera());
}

TEST_F(MainTest, ASceneLoadReachesTheActiveStateWithItsBuildIndex) {
  struct Probe final : IState {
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
  StepFrames(1);
  auto counter = std::make_shared<Counter>();
  StateMachine::instance().Register(9, counter);
  StateMachine::instance().SetActiveState(9);
  StepFrames(60);  // one second: 60 frames, 50 fixed steps
  EXPECT_EQ(counter->updates, 60);
  EXPECT_NEAR(counter->fixed, 50, 1);
}

TEST_F(MainTest, APauseOfNinePointNineSecondsGivesNinePauseSeconds) {
  Boot();
  StepFrames(1);
  GlobalAOT::set_pauseSecond(-1);
  engine->SetPaused(false);  // a resume without a recorded pause changes nothing
  EXPECT_EQ(GlobalAOT::pauseSecond(), -1);
  engine->SetPaused(true);
  engine->clock().AdvanceWallClock(99'000'000);
  engine->SetPaused(false);
  EXPECT_EQ(GlobalAOT::pauseSecond(), 9);
}

TEST_F(MainTest, WithoutAMainCameraStartUpDoesNotProceed) {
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
  for (const bool useSdk : {false, true}) {
    engine::EngineOptions options = Options();
    options.buildSettings.Set("crashReporterAppId", "9f8e7d6c5b");
    engine.reset();
    engine = std::make_unique<engine::Engine>(std::move(options));
    Boot(useSdk ? R"({"useSdk": true})" : R"({"useSdk": false})");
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
