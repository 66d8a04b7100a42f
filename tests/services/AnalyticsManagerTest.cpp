/*
 * Drives the static AnalyticsManager calls inside an engine fixture and checks what reaches the
 * engine's analytics SDK: recorded events, flush counts, ids and HTTP requests. Cases load a scene
 * whose GameSetup component carries useSdk, optionally replace the facade values behind the public
 * attributes, call Init, and then track. With useSdk false, the same calls must leave the SDK
 * untouched. Init itself sends events and flushes, so later checks look at the last event or
 * compare with a count taken after Init.
 */
#include "services/AnalyticsManager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "boot/GlobalAOT.h"
#include "boot/LayerComponents.h"
#include "common/EngineFixture.h"
#include "engine/PublisherNativeSdk.h"
#include "engine/SceneFile.h"

namespace tevo {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kProjectId = "0123456789abcdef0123456789abcdef";
constexpr const char* kReceiver = "http://127.0.0.1:9/";

class AnalyticsManagerTest : public test::EngineFixture {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so the flags hold from then on. The
  // base constructor has already run at this point and cannot see them.
  AnalyticsManagerTest() {
    scripted = true;
    publisherSdk = true;
  }

  engine::EngineOptions Options() override {
    auto options = EngineFixture::Options();
    options.buildSettings.Set("analyticsProjectId", kProjectId);
    options.buildSettings.Set("analyticsReceiver", kReceiver);
    return options;
  }

  void LoadSetup(bool useSdk) {
    RegisterLayerComponents();
    // The additional brace pairs make "objects" and "components" arrays of one object each.
    // Dropping a pair would turn the array into a plain object.
    const Json scene = {{"name", "Launch"},
                        {"buildIndex", 0},
                        {"objects", {{{"name", "Setup"},
                                      {"components", {{{"type", "GameSetup"}, {"settings", {{"useSdk", useSdk}}}}}}}}}};
    engine->LoadScene(
        engine::SceneDescription::FromText(scene.dump(), "setup", engine::ComponentRegistry::Global()));
  }

  // The SDK facade's values as the public attributes read them: partner 7, game 1001.
  void UseFacade() {
    // The third value becomes cid, and pg_id joins the first two with an underscore, so these give
    // "7_1001".
    AnalyticsManager::set_facadeValues({[] { return 7; }, [] { return 1001; }, [] { return std::string("store-a"); }});
  }

  // ordered_json keeps insertion order, so the result shows the order in which keys were added.
  // With the sorting nlohmann::json the order checks below would prove nothing.
  static std::vector<std::string> Keys(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items()) keys.push_back(key);
    return keys;
  }

  // Calling back() on an empty container is undefined, so an event must have been recorded first.
  const engine::AnalyticsSdk::Event& LastEvent() { return engine->analytics().events().back(); }
};

TEST_F(AnalyticsManagerTest, InitStartsTheSdkAndReportsTheStartAfterTheAutomaticEvents) {
  LoadSetup(true);
  UseFacade();
  AnalyticsManager::Init();
  auto& sdk = engine->analytics();
  EXPECT_TRUE(sdk.initialized());
  EXPECT_FALSE(sdk.logEnabled());
  EXPECT_EQ(sdk.accountId(), "");
  EXPECT_EQ(sdk.distinctId(), sdk.GetDeviceId());
  EXPECT_EQ(AnalyticsManager::GetDeviceId(), sdk.GetDeviceId());
  // A fresh data folder: app start, app install, then the launch's first step.
  const auto& events = sdk.events();
  // Asserted rather than expected, because the lines below index up to events[2].
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "app_start");
  EXPECT_EQ(events[1].name, "app_install");
  EXPECT_EQ(events[0].properties, AnalyticsManager::GetPublicAttrs());
  EXPECT_EQ(events[2].name, "launch_process");
  // The event is const, and operator[] on const JSON requires the key to exist; it does not insert
  // a null as the non-const form does.
  EXPECT_EQ(events[2].properties["step_type"], 1);
  EXPECT_EQ(events[2].properties["ext_string"], "");
  EXPECT_EQ(sdk.flushes(), 1);
  // One flush makes one POST, yet all three events still count as queued: sending alone does not
  // take them off the queue.
  EXPECT_EQ(sdk.queuedCount(), 3u);
  ASSERT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(http->requests()[0].method, "POST");
  EXPECT_EQ(http->requests()[0].url, std::string(kReceiver) + "collect");
}

TEST_F(AnalyticsManagerTest, LaunchEventKeysComeInOrderAndExtrasNeverOverrideThem) {
  LoadSetup(true);
  UseFacade();
  AnalyticsManager::SetUserAccountId("user-9");
  AnalyticsManager::Init();
  // Six of these keys collide with ones the manager fills in itself, and its values must survive.
  // Only "extra" is new, so it alone is added, after the manager's own keys.
  const Json extras = {{"random_id", "forged"}, {"pid", 99},         {"step_type", 0}, {"extra", 1},
                       {"launch_time", "forged"}, {"user_account_id", "forged"}, {"cid", "forged"}};
  AnalyticsManager::TrackLaunchProcessByData(404, "VersionSize = 0", extras);
  const auto& event = LastEvent();
  EXPECT_EQ(event.name, "launch_process");
  EXPECT_EQ(Keys(event.properties), (std::vector<std::string>{"launch_time", "random_id", "step_type", "ext_string",
                                                              "pid", "gid", "pg_id", "cid", "user_account_id",
                                                              "extra"}));
  // Index 2 is the launch step sent by Init. Both steps must carry the same launch_time and
  // random_id, which tie the steps of one launch together.
  const auto& first = engine->analytics().events()[2].properties;
  EXPECT_EQ(event.properties["launch_time"], first["launch_time"]);
  EXPECT_EQ(event.properties["random_id"], first["random_id"]);
  EXPECT_EQ(event.properties["step_type"], 404);
  EXPECT_EQ(event.properties["ext_string"], "VersionSize = 0");
  EXPECT_EQ(event.properties["pid"], 7);
  EXPECT_EQ(event.properties["gid"], 1001);
  EXPECT_EQ(event.properties["pg_id"], "7_1001");
  EXPECT_EQ(event.properties["cid"], "store-a");
  EXPECT_EQ(event.properties["user_account_id"], "user-9");
  EXPECT_EQ(event.properties["extra"], 1);
  // One flush from Init and one from this step: launch steps are flushed as they are tracked,
  // unlike the game events sent through Track.
  EXPECT_EQ(engine->analytics().flushes(), 2);
}

TEST_F(AnalyticsManagerTest, AMissingExtraTextGoesOutAsNoValue) {
  LoadSetup(true);
  AnalyticsManager::Init();
  // An absent text keeps its key with a JSON null, so it stays distinct from the empty string that
  // Init sends.
  AnalyticsManager::TrackLaunchProcess(LaunchProcessStepType::TypeQuit, std::nullopt);
  EXPECT_TRUE(LastEvent().properties["ext_string"].is_null());
  AnalyticsManager::TrackLaunchProcess(410, "Error : x");
  EXPECT_EQ(LastEvent().properties["step_type"], 410);
}

TEST_F(AnalyticsManagerTest, TrackTakesTheNameOutAndLetsTheCallersKeysWin) {
  LoadSetup(true);
  UseFacade();
  AnalyticsManager::Init();
  const int flushes = engine->analytics().flushes();
  Json map = {{"eventType", "shop_open"}, {"pid", 5}, {"item", "sword"}};
  // Track edits the caller's map in place: it removes eventType and appends the public attributes
  // that are missing. The caller's pid of 5 stays, but pg_id is still built from the facade's 7.
  AnalyticsManager::Track(&map);
  EXPECT_FALSE(map.contains("eventType"));
  EXPECT_EQ(LastEvent().name, "shop_open");
  EXPECT_EQ(Keys(LastEvent().properties), (std::vector<std::string>{"pid", "item", "gid", "pg_id", "cid"}));
  EXPECT_EQ(LastEvent().properties["pid"], 5);
  EXPECT_EQ(LastEvent().properties["pg_id"], "7_1001");
  EXPECT_EQ(map, LastEvent().properties);
  EXPECT_EQ(engine->analytics().flushes(), flushes);
}

TEST_F(AnalyticsManagerTest, TrackWithoutATextEventTypeRaisesAndSendsNothing) {
  LoadSetup(true);
  AnalyticsManager::Init();
  const size_t before = engine->analytics().events().size();
  struct Case {
    Json map;
    bool missing;
  };
  // An absent key raises out_of_range, while a key whose value is not text, null included, raises
  // invalid_argument.
  const Case cases[] = {
      {{{"item", "sword"}}, true},
      {Json::object(), true},
      {{{"eventType", 7}}, false},
      {{{"eventType", nullptr}}, false},
  };
  for (const auto& c : cases) {
    Json map = c.map;
    if (c.missing) {
      EXPECT_THROW(AnalyticsManager::Track(&map), std::out_of_range) << c.map.dump();
    } else {
      EXPECT_THROW(AnalyticsManager::Track(&map), std::invalid_argument) << c.map.dump();
    }
  }
  // A null map is ignored without an exception, and the count below confirms that it adds no
  // event.
  AnalyticsManager::Track(nullptr);
  EXPECT_EQ(engine->analytics().events().size(), before);
}

// Maps built by the game 100,000 levels deep: a game event raises before anything copies it, and
// a launch step goes out without such extras. Nothing recurses through them.
TEST_F(AnalyticsManagerTest, EventsNestedTooDeepRaiseOrGoWithoutTheirExtras) {
  LoadSetup(true);
  AnalyticsManager::Init();
  Json deep = Json::array();
  for (int i = 0; i < 100'000; ++i) {
    Json outer = Json::array();
    // Moving keeps each pass cheap. Pushing a copy would recurse through every level built so far
    // and could exhaust the stack.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const size_t before = engine->analytics().events().size();
  Json map = {{"eventType", "deep"}};
  map["nested"] = std::move(deep);
  EXPECT_THROW(AnalyticsManager::Track(&map), std::invalid_argument);
  EXPECT_EQ(engine->analytics().events().size(), before);
  // The depth check comes before the event name is taken out, so a rejected map keeps its
  // eventType.
  EXPECT_TRUE(map.contains("eventType"));

  Json extras = {{"kept", "no"}};
  extras["nested"] = std::move(map["nested"]);
  AnalyticsManager::TrackLaunchProcessByData(405, "step", extras);
  ASSERT_EQ(engine->analytics().events().size(), before + 1);
  EXPECT_EQ(LastEvent().properties["step_type"], 405);
  // The extras are dropped as a whole: the shallow "kept" goes along with the nested value, while
  // the step itself is still sent.
  EXPECT_FALSE(LastEvent().properties.contains("kept"));
  EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "the extras of launch step 405 nest deeper than 125 levels"));
}

TEST_F(AnalyticsManagerTest, UserAccountIdIsAttachedOnlyWhileSet) {
  LoadSetup(true);
  EXPECT_FALSE(AnalyticsManager::GetPublicAttrs().contains("user_account_id"));
  AnalyticsManager::SetUserAccountId("user-1");
  EXPECT_EQ(AnalyticsManager::GetPublicAttrs()["user_account_id"], "user-1");
  // An empty id removes the attribute instead of sending it with an empty value.
  AnalyticsManager::SetUserAccountId("");
  EXPECT_FALSE(AnalyticsManager::GetPublicAttrs().contains("user_account_id"));
  // Without the facade's values the attributes still have their keys.
  EXPECT_EQ(Keys(AnalyticsManager::GetPublicAttrs()), (std::vector<std::string>{"pid", "gid", "pg_id", "cid"}));
}

// Without values put in by a test, the attributes are the SDK facade's: before the SDK is
// initialised asked of the native SDK, afterwards from its app configuration.
TEST_F(AnalyticsManagerTest, PublicAttributesComeFromTheSdkFacade) {
  // The two sources differ in every value, so the result shows which one was read. The appConfig
  // ids are strings, yet pid and gid must come out as numbers.
  const auto sdk = engine::PublisherNativeSdk::Install(engine::PublisherNativeSdkConfig::Parse(
      R"({"partnerId": 4107, "gameId": 8121, "referer": "store-b",
          "appConfig": {"partnerId": "4108", "gameId": "8122", "refer": "store-c"}})"));
  LoadSetup(true);
  EXPECT_EQ(AnalyticsManager::GetPublicAttrs(),
            Json::parse(R"({"pid": 4107, "gid": 8121, "pg_id": "4107_8121", "cid": "store-b"})"));
  EXPECT_EQ(sdk->CallsOf("getReferer").size(), 1u);
  // This flag alone switches the source from the native SDK's values to its appConfig.
  GlobalAOT::set_initSdk(true);
  EXPECT_EQ(AnalyticsManager::GetPublicAttrs(),
            Json::parse(R"({"pid": 4108, "gid": 8122, "pg_id": "4108_8122", "cid": "store-c"})"));
}

TEST_F(AnalyticsManagerTest, EveryRandomIdHasEightOrNineDigitsInItsRange) {
  LoadSetup(true);
  for (int i = 0; i < 300; ++i) {
    AnalyticsManager::Init();
    const std::string id = engine->analytics().events().back().properties["random_id"];
    ASSERT_TRUE(id.size() == 8 || id.size() == 9) << id;
    // Checked before std::stoll, which throws on text that does not start with a number.
    ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    const long long value = std::stoll(id);
    // The lower bound also rejects padded ids: 01234567 has eight digits but is only 1,234,567.
    // The upper bound is exclusive, so 999,999,998 is the largest id accepted.
    ASSERT_GE(value, 10'000'000);
    ASSERT_LT(value, 999'999'999);
  }
}

TEST_F(AnalyticsManagerTest, AccountIdLogsInAndAnEmptyOneLogsOut) {
  LoadSetup(true);
  AnalyticsManager::Init();
  auto& sdk = engine->analytics();
  AnalyticsManager::SetAccountId("role-1");
  EXPECT_EQ(sdk.accountId(), "role-1");
  EXPECT_EQ(AnalyticsManager::userRoleId(), "role-1");
  AnalyticsManager::SetAccountId("");
  EXPECT_EQ(sdk.accountId(), "");
  // Logs in again so that the missing value has an account to clear; straight after the empty id
  // the check would pass without any effect.
  AnalyticsManager::SetAccountId("role-2");
  AnalyticsManager::SetAccountId(std::nullopt);
  EXPECT_EQ(sdk.accountId(), "");
  EXPECT_EQ(AnalyticsManager::userRoleId(), "");
}

TEST_F(AnalyticsManagerTest, PresetPropertiesAreTheSdksWithThePublicAttributesAdded) {
  LoadSetup(true);
  UseFacade();
  AnalyticsManager::Init();
  const Json presets = Json::parse(AnalyticsManager::GetPresetProperties());
  EXPECT_EQ(presets["os"], "Linux");
  EXPECT_EQ(presets["device_model"], "Linux desktop");
  EXPECT_EQ(presets["screen_width"], 1920);
  EXPECT_EQ(presets["network_type"], "wifi");  // the receiver is on loopback
  EXPECT_EQ(presets["device_id"], AnalyticsManager::GetDeviceId());
  EXPECT_EQ(presets["pg_id"], "7_1001");
  // The public attributes follow the SDK's own presets, and cid is the last of them while no user
  // account id is set.
  EXPECT_EQ(Keys(presets).back(), "cid");
}

TEST_F(AnalyticsManagerTest, WithoutTheSdkNothingReachesTheAnalyticsSdk) {
  LoadSetup(false);
  UseFacade();
  AnalyticsManager::Init();
  AnalyticsManager::TrackLaunchProcess(LaunchProcessStepType::TypeReqCdn, "");
  AnalyticsManager::TrackLaunchProcessByData(410, "Error : x", {{"a", 1}});
  Json map = {{"eventType", "shop_open"}};
  AnalyticsManager::Track(&map);
  Json broken = {{"item", 1}};
  // With the SDK in use this map raises out_of_range for its missing eventType. Without it, Track
  // returns before looking at the map.
  EXPECT_NO_THROW(AnalyticsManager::Track(&broken));
  AnalyticsManager::SetAccountId("role-1");
  AnalyticsManager::SetDistinctId();
  AnalyticsManager::SetUserAccountId("user-1");
  auto& sdk = engine->analytics();
  EXPECT_FALSE(sdk.initialized());
  EXPECT_TRUE(sdk.events().empty());
  EXPECT_EQ(sdk.flushes(), 0);
  EXPECT_EQ(sdk.accountId(), "");
  EXPECT_EQ(AnalyticsManager::userRoleId(), "");
  EXPECT_TRUE(http->requests().empty());
  // The map comes back unchanged, with its eventType still in it and no public attributes added.
  EXPECT_EQ(map, (Json{{"eventType", "shop_open"}}));
  EXPECT_EQ(AnalyticsManager::GetPublicAttrs(), Json::object());
  EXPECT_EQ(AnalyticsManager::GetPresetProperties(), "{}");
  // The device id remains available without the SDK, taken from the application's own identifier.
  EXPECT_EQ(AnalyticsManager::GetDeviceId(), engine->application().deviceUniqueIdentifier());
  // The user account id is kept all the same.
  AnalyticsManager::SetUserAccountId("user-2");
  EXPECT_FALSE(std::filesystem::exists(engine->application().persistentDataPath() / "analytics-queue.jsonl"));
}

}  // namespace
}  // namespace tevo
