// The version check: package record, CDN record, states and the hand-over to the game state.

#include "update/VersionHelper.h"

#include <gtest/gtest.h>

#include "boot/StateMachine.h"
#include "common/LaunchFixture.h"
#include "update/GameState.h"

namespace tevo {
namespace {

using Http = test::ScriptedHttpBackend;
using engine::LogLevel;

class VersionTest : public test::LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    WritePackageEntry("builtin/version", VersionFile(1, 2, 300, 7));
    WritePackageEntry("builtin/7", FileList({}));
  }
  VersionHelper& versions = VersionHelper::instance();
  static constexpr const char* kVersion = "http://cdn.test/android/version";
  const char* kUpdate = R"({"useSdk": false, "useUpdate": true, "cdnUrl": "http://cdn.test/"})";
};

TEST_F(VersionTest, WithoutUpdatesNothingIsRequestedAndTheGameStateFollowsInTheFirstFrame) {
  // The first frame starts `Main` (which enters the resource-update state and finishes it at
  // once), then its per-frame step hands over to the game state.
  Boot(R"({"useSdk": false, "useUpdate": false})");
  EXPECT_TRUE(http->requests().empty());
  EXPECT_EQ(versions.apkVersion().svn, 300);
  EXPECT_EQ(versions.apkVersion().resVersion, 7);
  EXPECT_EQ(versions.cdnVersion().major, 0);
  EXPECT_EQ(versions.state(), VersionState::StateNone);
  EXPECT_NE(dynamic_cast<GameState*>(StateMachine::instance().activeState()), nullptr);
}

TEST_F(VersionTest, TheCdnRecordIsReadFromTheFirstSixteenBytes) {
  http->On(kVersion, Http::Body(VersionFile(3, 2, 900, 11) + "tail"));
  http->On("http://cdn.test/android/11", Http::Never());
  Boot(kUpdate);
  EXPECT_EQ(versions.state(), VersionState::StateVersion);
  StepFrames(1);
  EXPECT_TRUE(versions.done());
  EXPECT_EQ(versions.state(), VersionState::StateResUpdateBegin);
  EXPECT_EQ(versions.cdnVersion().resVersion, 11);
  EXPECT_TRUE(versions.CheckUseResSplit());
  StepFrames(1);
  EXPECT_EQ(versions.state(), VersionState::StateResUpdate);
  // Without a release build each request is new: "version?time=<ticks>".
  EXPECT_EQ(http->requests()[0].url.rfind("http://cdn.test/android/version?time=", 0), 0u);
}

TEST_F(VersionTest, AShortRecordIsAParseErrorThatHoldsTheStartUp) {
  http->On(kVersion, Http::Body(VersionFile(3, 1, 900, 11).substr(0, 12)));
  Boot(kUpdate);
  StepFrames(30);
  EXPECT_FALSE(versions.done());
  EXPECT_EQ(versions.state(), VersionState::StateNetAnomaly);
  EXPECT_EQ(versions.cdnVersion().svn, 900);  // the whole fields were stored
  EXPECT_FALSE(versions.CheckUseResSplit());
  EXPECT_TRUE(log.Contains(LogLevel::Error, "------------ VersionHelper OnVersion parse error !!! : "));
  EXPECT_EQ(http->CountRequests(kVersion), 1u);
}

TEST_F(VersionTest, AnEmptyRecordEndsInNetAnomaly) {
  http->On(kVersion, Http::Body(""));
  Boot(kUpdate);
  StepFrames(5);
  EXPECT_EQ(versions.state(), VersionState::StateNetAnomaly);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "------------ VersionHelper OnVersion error !!!"));
}

// The version file is 16 bytes; a padded one is cut off at 4 KiB and asked for again.
TEST_F(VersionTest, AVersionFileOverFourKibibytesIsNeverHandedOverAndIsAskedForAgain) {
  http->On(kVersion, Http::Body(VersionFile(3, 0, 900, 11) + std::string(5000, '\0')));
  http->On(kVersion, Http::Body(VersionFile(3, 0, 901, 11)));
  http->On("http://cdn.test/android/11", Http::Never());
  Boot(kUpdate);
  StepFrames(30);
  EXPECT_EQ(http->CountRequests(kVersion), 2u);
  for (const auto& request : http->requests()) {
    if (request.url.starts_with(kVersion)) {
      EXPECT_EQ(request.maxBodyBytes, 4096u);
    }
  }
  EXPECT_EQ(versions.cdnVersion().svn, 901);  // the padded file was never read
  EXPECT_EQ(versions.state(), VersionState::StateResUpdate);
}

TEST_F(VersionTest, OutsideCodeWritingTheStateIsHonoured) {
  Boot(R"({"useSdk": false, "useUpdate": false})");
  StepFrames(2);
  versions.set_state(VersionState::StateApkUpdate);
  StepFrames(5);
  EXPECT_EQ(versions.state(), VersionState::StateApkUpdate);  // stays while outside code holds it
}

}  // namespace
}  // namespace tevo
