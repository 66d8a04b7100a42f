#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/Files.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/GameObject.h"
#include "engine/Package.h"
#include "engine/PublisherNativeSdk.h"
#include "engine/Recorder.h"

namespace tevo::engine {
namespace {

using Json = nlohmann::json;

// One callback as the listener object got it.
struct Received {
  // The engine's frame number when the handler ran; subtracting the frame of the call gives the
  // delay of the answer.
  int64_t frame;
  std::string entry;
  std::string text;
};

class PublisherNativeSdkTest : public test::RecordingTest {
 protected:
  // Installs the stand-in and a listener object "SdkHub" that takes every entry named in
  // `entries`, and tells the stand-in its name.
  std::shared_ptr<PublisherNativeSdk> Install(PublisherNativeSdkConfig config = {},
                                              std::vector<std::string> entries = {"CallInitSuccess", "CallInitFail",
                                                                                  "CallLoginSuccess", "CallPaySuccess",
                                                                                  "CallShareSuccess"}) {
    // Replaces nothing in the listener list: a test that wants to see answers must go through this
    // helper, not through PublisherNativeSdk::Install alone.
    auto sdk = PublisherNativeSdk::Install(std::move(config));
    test::Recorder& hub = Recorded("SdkHub");
    for (const auto& entry : entries) {
      // The entry is captured by copy because the loop's reference is gone when the message
      // arrives; `this` gives access to the shared list.
      engine->messages().Register(hub, entry, [this, entry](const std::string& text) {
        received.push_back({engine->clock().frameCount(), entry, text});
      });
    }
    // Answers are addressed to this name. Without this call they are dropped with a warning.
    sdk->Call("setGameObjectName", {std::string("SdkHub")});
    return sdk;
  }

  // In order of arrival. A test that starts a new engine has to clear it itself.
  std::vector<Received> received;
};

TEST_F(PublisherNativeSdkTest, ItIsTheActivityThePlayerClassPublishes) {
  auto sdk = PublisherNativeSdk::Install();
  // Compares the pointers: code that looks up the current activity must get this very object, not
  // one equal to it.
  EXPECT_EQ(NativeBridge::GetStatic(kPlayerClass, kCurrentActivityField), sdk);
}

TEST_F(PublisherNativeSdkTest, ByDefaultInitLoginAndPayAreAnsweredWithSuccessInTheNextFrame) {
  auto sdk = Install();
  StepFrames(1);
  const int64_t callFrame = engine->clock().frameCount();
  sdk->Call("init", {std::string("{}")});
  sdk->Call("login", {std::string()});
  sdk->Call("pay", {std::string(R"({"orderId": "o-1", "extend": "pass-through"})")});
  sdk->Call("share", {std::string("{}")});  // no default answer
  EXPECT_TRUE(received.empty());            // calls return at once, answers come later
  StepFrames(1);
  // An ASSERT, since the lines below index the list. Three answers to four calls also show that
  // "share" got none.
  ASSERT_EQ(received.size(), 3u);
  for (const auto& r : received) EXPECT_EQ(r.frame, callFrame + 1) << r.entry;
  EXPECT_EQ(received[0].entry, "CallInitSuccess");
  EXPECT_EQ(received[1].entry, "CallLoginSuccess");
  const Json login = Json::parse(received[1].text);
  EXPECT_EQ(login["openid"], "desktop-player");
  EXPECT_EQ(login["refer"], "desktop");
  EXPECT_TRUE(login["token"].is_string());
  EXPECT_TRUE(login["paramsData"].is_object());
  EXPECT_EQ(received[2].entry, "CallPaySuccess");
  const Json paid = Json::parse(received[2].text);
  // The "extend" text of the pay request comes back as "dext".
  EXPECT_EQ(paid["dext"], "pass-through");
  EXPECT_TRUE(paid["moid"].is_string());
}

TEST_F(PublisherNativeSdkTest, ConfiguredAnswersFollowTheirCallAfterTheirFrames) {
  struct Case {
    const char* config;
    const char* method;
    std::vector<std::tuple<int, std::string, std::string>> expected;  // frames after the call, entry, text
  };
  // An object given as "text" arrives as compact JSON, a string arrives unchanged, and a missing
  // one arrives empty. Without "frames" the answer comes after 1 frame, as in the second case. An
  // empty list switches off the default answer, so "login" stays silent.
  const Case cases[] = {
      {R"({"answers": {"init": [{"entry": "CallInitFail", "text": {"code": "-1", "msg": "down"}, "frames": 3}]}})",
       "init",
       {{3, "CallInitFail", R"({"code":"-1","msg":"down"})"}}},
      {R"({"answers": {"init": [{"entry": "CallInitFail", "text": "{\"code\":\"7\",\"msg\":\"x\"}"},
                                {"entry": "CallInitSuccess", "frames": 2}]}})",
       "init",
       {{1, "CallInitFail", R"({"code":"7","msg":"x"})"}, {2, "CallInitSuccess", ""}}},
      {R"({"answers": {"share": [{"entry": "CallShareSuccess", "frames": 5}]}})",
       "share",
       {{5, "CallShareSuccess", ""}}},
      {R"({"answers": {"login": []}})", "login", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    // A fresh engine for each row keeps the listeners and pending answers of the previous row out
    // of this one.
    StartEngine();
    received.clear();
    auto sdk = Install(PublisherNativeSdkConfig::Parse(c.config));
    StepFrames(1);
    const int64_t callFrame = engine->clock().frameCount();
    sdk->Call(c.method, {std::string()});
    // Longer than the largest delay in the table, 5, so a late or surplus answer would be caught
    // too.
    StepFrames(8);
    ASSERT_EQ(received.size(), c.expected.size());
    for (size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(received[i].frame - callFrame, std::get<0>(c.expected[i]));
      EXPECT_EQ(received[i].entry, std::get<1>(c.expected[i]));
      EXPECT_EQ(received[i].text, std::get<2>(c.expected[i]));
    }
  }
}

TEST_F(PublisherNativeSdkTest, QueriesAnswerFromTheConfiguration) {
  auto defaults = PublisherNativeSdk::Install();
  // Both sides are parsed, so the order of keys and the spacing don't matter.
  EXPECT_EQ(Json::parse(defaults->CallString("getAppConfig")),
            Json::parse(R"({"gameId": "2001", "partnerId": "1001", "refer": "desktop"})"));
  EXPECT_FALSE(defaults->CallBool("isNotchScreen"));
  EXPECT_EQ(defaults->CallInt("getDeviceOrientation"), 0);

  auto sdk = PublisherNativeSdk::Install(PublisherNativeSdkConfig::Parse(R"({
      "partnerId": 42, "gameId": 77, "referer": "store-b", "appConfig": {"gameId": "77", "extra": 1},
      "notchScreen": true, "notchHeight": 96, "orientation": 3})"));
  // A configured "appConfig" replaces the default object as a whole: no "partnerId" or "refer" is
  // merged in. The separate queries below still use their own settings and turn the numbers into
  // text, 42 into "42".
  EXPECT_EQ(Json::parse(sdk->CallString("getAppConfig")), Json::parse(R"({"gameId": "77", "extra": 1})"));
  EXPECT_EQ(sdk->CallString("getPartnerId"), "42");
  EXPECT_EQ(sdk->CallString("getGameId"), "77");
  EXPECT_EQ(sdk->CallString("getReferer"), "store-b");
  EXPECT_TRUE(sdk->CallBool("isNotchScreen"));
  EXPECT_EQ(sdk->CallInt("getNotchHeight"), 96);
  EXPECT_EQ(sdk->CallInt("getDeviceOrientation"), 3);
}

TEST_F(PublisherNativeSdkTest, WriteBytesToFileWritesBelowTheDataFolderAndReturnsThePath) {
  auto sdk = PublisherNativeSdk::Install();
  const std::vector<uint8_t> bytes{0x89, 'P', 'N', 'G'};
  // The test does not create "shots"; the call has to make missing folders itself.
  const std::string path = sdk->CallString("writeBytesToFile", {std::string("shots/share.png"), bytes});
  EXPECT_EQ(std::filesystem::path(path), engine->application().persistentDataPath() / "shots" / "share.png");
  std::vector<uint8_t> written;
  ASSERT_TRUE(FileSystem::ReadAll(path, written));
  EXPECT_EQ(written, bytes);
}

TEST_F(PublisherNativeSdkTest, WriteBytesToFileRefusesNamesThatLeaveTheDataFolder) {
  auto sdk = PublisherNativeSdk::Install();
  const auto outside = data.path() / "outside";
  // Besides climbing and absolute names, the list holds "", "." and "a/", which stay inside but
  // name no file to write.
  for (const std::string& name :
       std::vector<std::string>{"../x", "a/../../x", "..", (outside / "abs").string(), "/x", "", ".", "a/"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(sdk->CallString("writeBytesToFile", {name, std::vector<uint8_t>{1}}), NativeError);
  }
  EXPECT_FALSE(FileSystem::Exists(outside));
  EXPECT_FALSE(FileSystem::Exists(data.path() / "x"));
  // The refusal must come before folders are made, or "a/../../x" and "a/" would leave an empty
  // "a" behind.
  EXPECT_FALSE(FileSystem::Exists(engine->application().persistentDataPath() / "a"));
}

TEST_F(PublisherNativeSdkTest, WriteBytesToFileRefusesAFolderLinkThatLeadsOutOfTheDataFolder) {
  auto sdk = PublisherNativeSdk::Install();
  const auto outside = data.path() / "elsewhere";
  ASSERT_TRUE(FileSystem::CreateDirectories(outside));
  // The name "shots/x.png" looks harmless as text; it leads out because of this link, so the check
  // has to follow links on the disk.
  std::filesystem::create_directory_symlink(outside, engine->application().persistentDataPath() / "shots");
  EXPECT_THROW(sdk->CallString("writeBytesToFile", {std::string("shots/x.png"), std::vector<uint8_t>{1}}), NativeError);
  EXPECT_FALSE(FileSystem::Exists(outside / "x.png"));
}

TEST_F(PublisherNativeSdkTest, RestartAppAsksTheApplicationToRestart) {
  auto sdk = PublisherNativeSdk::Install();
  EXPECT_FALSE(engine->restartRequested());
  sdk->Call("restartApp");
  EXPECT_TRUE(engine->restartRequested());
  // A restart is also a quit: the running application must end before it can start again.
  EXPECT_TRUE(engine->application().quitRequested());
}

TEST_F(PublisherNativeSdkTest, ScreenshotNotifyKeepsThePng) {
  auto sdk = PublisherNativeSdk::Install();
  sdk->Call("screenshotNotify", {std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2}});
  EXPECT_EQ(sdk->lastScreenshot(), (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2}));
}

TEST_F(PublisherNativeSdkTest, EveryCallIsRecordedAndWrittenToTheLogFile) {
  auto sdk = PublisherNativeSdk::Install();
  const auto logFile = data.path() / "sdk-calls.jsonl";
  ASSERT_TRUE(sdk->SetLogFile(logFile));
  // The engine starts at frame 0, so the calls below carry frame 2.
  StepFrames(2);
  sdk->Call("login", {std::string()});
  sdk->Call("screenshotNotify", {std::vector<uint8_t>(5, 0)});
  EXPECT_THROW(sdk->Call("login"), NativeError);  // recorded, then refused: it takes one text
  // An unknown method is refused without being recorded, unlike the wrong arguments above, which
  // is why three calls are counted and not four.
  EXPECT_THROW(sdk->Call("noSuchMethod"), NativeError);

  ASSERT_EQ(sdk->calls().size(), 3u);
  EXPECT_EQ(sdk->calls()[0].method, "login");
  EXPECT_EQ(sdk->calls()[0].frame, 2);
  EXPECT_EQ(sdk->calls()[0].args, (std::vector<NativeValue>{std::string()}));
  EXPECT_EQ(sdk->CallsOf("login").size(), 2u);
  EXPECT_TRUE(sdk->CallsOf("login")[1].args.empty());

  std::ifstream in(logFile);
  std::vector<Json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Json::parse(R"({"frame": 2, "method": "login", "args": [""]})"));
  // Binary arguments are logged by size, not content: five bytes become {"bytes": 5}.
  EXPECT_EQ(lines[1], Json::parse(R"({"frame": 2, "method": "screenshotNotify", "args": [{"bytes": 5}]})"));
  EXPECT_EQ(lines[2], Json::parse(R"({"frame": 2, "method": "login", "args": []})"));
}

TEST_F(PublisherNativeSdkTest, AnswersWithoutAListenerObjectAreDroppedWithAWarning) {
  // Installed without the fixture's helper, so no listener name has been set when the answer falls
  // due.
  auto sdk = PublisherNativeSdk::Install();
  sdk->Call("init", {std::string("{}")});
  StepFrames(2);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "no listener object set"));
}

TEST_F(PublisherNativeSdkTest, ThePackageConfiguresItAndBadConfigurationsAreRefused) {
  const auto folder = data.path() / "pkg";
  ASSERT_TRUE(FileSystem::CreateDirectories(folder));
  EXPECT_EQ(PublisherNativeSdkConfig::FromPackage(*Package::Open(folder)).partnerId, 1001);  // no sdk.json
  const std::string text = R"({"partnerId": 5, "answers": {"pay": [{"entry": "CallPayFail", "text": "{}"}]}})";
  test::WriteFile(folder / "sdk.json", text);
  const auto config = PublisherNativeSdkConfig::FromPackage(*Package::Open(folder));
  EXPECT_EQ(config.partnerId, 5);
  ASSERT_EQ(config.answers.at("pay").size(), 1u);
  EXPECT_EQ(config.answers.at("pay")[0].entry, "CallPayFail");

  // The rows are, in order: cut JSON, a list at the top, a text for a number, an answer without
  // "entry", a delay of 0, which would break the rule that answers come after the call's frame, an
  // object where a list belongs, and a text for an object.
  for (const char* bad : {"{", "[]", R"({"partnerId": "five"})", R"({"answers": {"init": [{"text": "x"}]}})",
                          R"({"answers": {"init": [{"entry": "CallInitSuccess", "frames": 0}]}})",
                          R"({"answers": {"init": {}}})", R"({"appConfig": "x"})"}) {
    SCOPED_TRACE(bad);
    // The exceptions of nlohmann::json do not derive from std::runtime_error, so Parse has to turn
    // them into one, for the cut JSON for instance.
    EXPECT_THROW(PublisherNativeSdkConfig::Parse(bad), std::runtime_error);
  }
}

}  // namespace
}  // namespace tevo::engine
