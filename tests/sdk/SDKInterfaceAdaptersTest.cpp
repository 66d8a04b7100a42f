// The platform adapters of the SDK facade: ids before and after the SDK's init, what they answer
// without the SDK, the notch and the orientation, exit and the web build's refusals, and the
// choice of adapter by the build setting "sdkPlatform".

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "boot/GlobalAOT.h"
#include "common/EngineFixture.h"
#include "config/GameSetup.h"
#include "engine/GameObject.h"
#include "engine/PublisherNativeSdk.h"
#include "sdk/SDKInterface.h"
#include "sdk/SDKInterfaceAndroid.h"
#include "sdk/SDKInterfaceIOS.h"
#include "sdk/SDKInterfaceWebGl.h"
#include "sdk/ovsdk/OvJson.h"

namespace tevo {
namespace {

using engine::LogLevel;
using engine::PublisherNativeSdk;
using engine::PublisherNativeSdkConfig;

class SDKInterfaceAdaptersTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, as the setup object is created in the engine it brings up.
    EngineFixture::SetUp();
    setup = &engine::GameObject::Create("setup").AddComponent<GameSetup>();
    setup->useSdk = true;
  }

  // A native stand-in with the given configuration, published before the adapter looks for it.
  void Install(PublisherNativeSdkConfig config = {}) { sdk = PublisherNativeSdk::Install(std::move(config)); }

  size_t CallsOf(const char* method) const { return sdk->CallsOf(method).size(); }

  // Starts from the current settings and replaces just two of them, so an orientation set earlier
  // survives.
  void SetScreen(int32_t height, engine::SafeArea area) {
    engine::ScreenSettings screen = engine->screen();
    screen.height = height;
    screen.safeArea = area;
    engine->SetScreen(screen);
  }

  GameSetup* setup = nullptr;
  std::shared_ptr<PublisherNativeSdk> sdk;
};

// Before init nothing is remembered: two reads of the pid make two native calls, while the app
// configuration is left alone because initSdk is still off.
TEST_F(SDKInterfaceAdaptersTest, AndroidAsksTheNativeSideForEveryIdBeforeInit) {
  Install();
  SDKInterfaceAndroid android;
  EXPECT_EQ(android.GetPid(), 1001);
  EXPECT_EQ(android.GetPid(), 1001);
  EXPECT_EQ(android.GetGid(), 2001);
  EXPECT_EQ(android.GetRefer(), "desktop");
  EXPECT_EQ(android.GetRefer(), "desktop");
  EXPECT_EQ(CallsOf("getPartnerId"), 2u);
  EXPECT_EQ(CallsOf("getGameId"), 1u);
  EXPECT_EQ(CallsOf("getReferer"), 2u);
  EXPECT_EQ(CallsOf("getAppConfig"), 0u);
}

// Ids are parsed strictly on this path, unlike after init, where a text such as "abc" in the app
// configuration becomes 0.
TEST_F(SDKInterfaceAdaptersTest, AnAndroidIdThatIsNoNumberBeforeInitRaises) {
  Install();
  // A stand-in whose ids are texts the adapter cannot read.
  sdk->Define("getPartnerId", [](auto) -> engine::NativeValue { return std::string("p-7"); });
  SDKInterfaceAndroid android;
  EXPECT_THROW(android.GetPid(), ovsdk::OvJsonError);
  // A failed native call answers "", which does not parse either.
  sdk->Define("getGameId", [](auto) -> engine::NativeValue { throw engine::NativeError("gone"); });
  EXPECT_THROW(android.GetGid(), ovsdk::OvJsonError);
  // The caller sees just the parse error, so the log is where the native failure's own text
  // survives.
  EXPECT_TRUE(log.Contains(LogLevel::Error, "gone"));
}

// After init the ids and the referer come from the app configuration, asked for once.
struct ConfigCase {
  const char* name;
  // The text that the native getAppConfig answers; the members after it are what the adapters must
  // make of it.
  std::string appConfig;
  int32_t pid;
  int32_t gid;
  std::string refer;
};

// Shows two things at once: members that are no numbers read as 0 and a null referer as "", and
// such fallback values are remembered just like real ones, since the second case also asks no more
// than three times.
TEST_F(SDKInterfaceAdaptersTest, AfterInitTheIdsComeOnceFromTheAppConfiguration) {
  const std::vector<ConfigCase> cases = {
      {"numbers", R"({"partnerId":"3506","gameId":"77","refer":"store"})", 3506, 77, "store"},
      {"not numbers", R"({"partnerId":"abc","gameId":"","refer":null})", 0, 0, ""},
  };
  Install();
  // This flag moves the Android adapter from the separate native id calls to the app
  // configuration.
  GlobalAOT::set_initSdk(true);
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    // The lambda refers to this iteration's counter and case, so it is valid only until the
    // iteration ends; the next one defines the answer anew.
    sdk->Define("getAppConfig", [&asked, &c](auto) -> engine::NativeValue {
      ++asked;
      return c.appConfig;
    });
    // Android, and iOS, which does not wait for init.
    std::vector<std::unique_ptr<SDKInterface>> adapters;
    // Adapters are built anew for each case, because one that had already answered would keep the
    // ids of the previous configuration.
    adapters.push_back(std::make_unique<SDKInterfaceAndroid>());
    adapters.push_back(std::make_unique<SDKInterfaceIOS>());
    for (const auto& adapter : adapters) {
      asked = 0;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(adapter->GetPid(), c.pid);
        EXPECT_EQ(adapter->GetGid(), c.gid);
        EXPECT_EQ(adapter->GetRefer(), c.refer);
      }
      // Nine reads, three of each value, reach the native side three times: each getter asks on
      // its first read and keeps its own value, without sharing the fetched record with the
      // others.
      EXPECT_EQ(asked, 3);  // once for each of the three
    }
  }
  EXPECT_EQ(CallsOf("getPartnerId"), 0u);
}

// Here the whole text is unreadable, not one member of it. The 0 and "" are then answers for the
// moment and are not kept, so a later good configuration can still be picked up.
TEST_F(SDKInterfaceAdaptersTest, WithoutAnAppConfigurationRecordTheIdsAre0AndAskedForAgain) {
  PublisherNativeSdkConfig config;
  config.appConfig = "not a record";
  Install(config);
  GlobalAOT::set_initSdk(true);
  SDKInterfaceAndroid android;
  SDKInterfaceIOS ios;
  for (SDKInterface* adapter : std::vector<SDKInterface*>{&android, &ios}) {
    EXPECT_EQ(adapter->GetPid(), 0);
    EXPECT_EQ(adapter->GetPid(), 0);
    EXPECT_EQ(adapter->GetRefer(), "");
  }
  // Two adapters with three reads each give six requests; had the fallback been remembered, there
  // would be four.
  EXPECT_EQ(CallsOf("getAppConfig"), 6u);
}

TEST_F(SDKInterfaceAdaptersTest, WithoutTheSdkTheIdsAre0AndNothingIsAsked) {
  Install();
  setup->useSdk = false;
  // Set so that the web adapter, which reads this value, can be told apart from the other two,
  // which must ignore it.
  GlobalAOT::set_refer("login-channel");
  SDKInterfaceAndroid android;
  SDKInterfaceIOS ios;
  SDKInterfaceWebGl web;
  for (SDKInterface* adapter : std::vector<SDKInterface*>{&android, &ios, &web}) {
    SCOPED_TRACE(typeid(*adapter).name());
    EXPECT_EQ(adapter->GetPid(), 0);
    EXPECT_EQ(adapter->GetGid(), 0);
    // Restarting belongs to the same rule: with useSdk off it must not reach the native side,
    // which the empty call list below confirms.
    adapter->RestartApp();
  }
  EXPECT_EQ(android.GetRefer(), "");
  EXPECT_EQ(ios.GetRefer(), "");
  EXPECT_EQ(web.GetRefer(), "login-channel");  // the web build's referer is the login's
  EXPECT_TRUE(sdk->calls().empty());
}

// The height is the left inset times 720 divided by the screen height: 88 on a 360 high screen
// gives 176, and 60 on a 720 high screen stays 60. A bottom inset alone still counts as a notch
// but has height 0, because only the left inset is measured.
TEST_F(SDKInterfaceAdaptersTest, TheNotchFollowsTheSafeAreaScaledToA720PixelScreen) {
  struct Case {
    const char* name;
    int32_t height;
    engine::SafeArea area;
    bool notch;
    float notchHeight;
  };
  const std::vector<Case> cases = {
      {"left inset", 360, {88, 0, 600, 360}, true, 176.0f},
      {"left inset, 720 high", 720, {60, 0, 1500, 720}, true, 60.0f},
      {"bottom inset only", 360, {0, 20, 640, 340}, true, 0.0f},
      {"no inset", 1080, {0, 0, 1920, 1080}, false, 0.0f},
  };
  PublisherNativeSdkConfig notched;
  notched.notchScreen = true;
  // Differs from every height in the table, so a native answer used by mistake would show.
  notched.notchHeight = 99;
  Install(notched);
  setup->useSdk = false;  // the Android adapter asks the native side only with the SDK
  SDKInterfaceAndroid android;
  SDKInterfaceIOS ios;
  SDKInterfaceWebGl web;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetScreen(c.height, c.area);
    for (SDKInterface* adapter : std::vector<SDKInterface*>{&android, &ios, &web}) {
      SCOPED_TRACE(typeid(*adapter).name());
      EXPECT_EQ(adapter->IsNotchScreen(), c.notch);
      EXPECT_FLOAT_EQ(adapter->GetNotchHeight(), c.notchHeight);
    }
  }
  EXPECT_TRUE(sdk->calls().empty());

  // With the SDK the Android adapter takes the native answers, whatever the safe area.
  setup->useSdk = true;
  // The last screen of the table, the one without an inset, is still set. The true and 99 can
  // therefore only be native answers, while iOS goes on reading the safe area.
  EXPECT_TRUE(android.IsNotchScreen());
  EXPECT_FLOAT_EQ(android.GetNotchHeight(), 99.0f);
  EXPECT_FALSE(ios.IsNotchScreen());
}

// Each source has its own value, so the result tells which one was used: 3 is native, 4 the
// landscape-right screen and 5 the sensors. Android falls back to the sensors when the native
// answer is 0, and to the screen when the SDK is off.
TEST_F(SDKInterfaceAdaptersTest, OrientationComesFromTheNativeSideTheScreenOrTheSensors) {
  struct Case {
    const char* name;
    bool useSdk;
    int32_t native;  // the native "getDeviceOrientation"
    int32_t android;
  };
  // Screen: landscape right; sensors: face up.
  const std::vector<Case> cases = {
      {"native code", true, 3, 3},
      {"native 0: the sensors", true, 0, 5},
      {"no SDK: the screen", false, 3, 4},
  };
  engine::ScreenSettings screen = engine->screen();
  screen.orientation = engine::ScreenOrientation::LandscapeRight;
  screen.deviceOrientation = 5;
  engine->SetScreen(screen);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublisherNativeSdkConfig config;
    config.orientation = c.native;
    Install(config);
    setup->useSdk = c.useSdk;
    SDKInterfaceAndroid android;
    EXPECT_EQ(android.GetDeviceOrientation(), c.android);
    // Still one call when the native answer is 0: the fallback does not ask again.
    EXPECT_EQ(CallsOf("getDeviceOrientation"), c.useSdk ? 1u : 0u);
    // iOS reads the screen and the web build the sensors, whatever useSdk says.
    EXPECT_EQ(SDKInterfaceIOS().GetDeviceOrientation(), 4);
    EXPECT_EQ(SDKInterfaceWebGl().GetDeviceOrientation(), 5);
  }
}

TEST_F(SDKInterfaceAdaptersTest, OnlyAndroidShowsTheExitDialog) {
  Install();
  SDKInterfaceAndroid android;
  SDKInterfaceIOS ios;
  EXPECT_TRUE(android.SDKExit());
  EXPECT_EQ(CallsOf("showExitDialog"), 1u);
  EXPECT_FALSE(ios.SDKExit());
  EXPECT_FALSE(ios.IsSupportExit());
  EXPECT_TRUE(ios.IsSupportLogout());
  EXPECT_FALSE(ios.ShowAccountCenter());
  // Unchanged after the iOS calls, so its false answers are given without asking the native side.
  EXPECT_EQ(CallsOf("showExitDialog"), 1u);
  // Logging out changes the account on both.
  EXPECT_TRUE(android.Logout());
  EXPECT_TRUE(ios.Logout());
  EXPECT_EQ(CallsOf("changeAccount"), 2u);
}

// useSdk is on from SetUp here; the test without the SDK covers the other half, where the same
// call does nothing.
TEST_F(SDKInterfaceAdaptersTest, AndroidRestartsThroughTheNativeSideOnlyWithTheSdk) {
  Install();
  SDKInterfaceAndroid android;
  android.RestartApp();
  EXPECT_EQ(CallsOf("restartApp"), 1u);
  SDKInterfaceIOS().RestartApp();
  SDKInterfaceWebGl().RestartApp();
  EXPECT_EQ(CallsOf("restartApp"), 1u);
}

TEST_F(SDKInterfaceAdaptersTest, TheWebBuildRefusesWhatABrowserCannotDoAndSaysSo) {
  engine->prefs().SetString("opengm", "1");
  Install();
  SDKInterfaceWebGl web;
  struct Case {
    const char* warning;
    // Held as a closure so that the call is made inside the loop, after the log has been cleared.
    std::function<bool()> call;
  };
  const std::vector<Case> cases = {
      {"ShowAccountCenter from SDKInterfaceWebgl", [&] { return web.ShowAccountCenter(); }},
      {"SDKExit from SDKInterfaceWebgl", [&] { return web.SDKExit(); }},
      {"IsSupportExit from SDKInterfaceWebgl", [&] { return web.IsSupportExit(); }},
      {"IsSupportAccountCenter from SDKInterfaceWebgl", [&] { return web.IsSupportAccountCenter(); }},
      {"IsSupportLogout from SDKInterfaceWebgl", [&] { return web.IsSupportLogout(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    log.Clear();
    EXPECT_FALSE(c.call());
    EXPECT_TRUE(log.Contains(LogLevel::Warning, c.warning));
  }
  EXPECT_TRUE(sdk->calls().empty());  // not even the exit dialog

  // Purchase reports are not sent; role reports are, after a warning with the text.
  web.PayCallbackReport(R"({"drid":"r7"})");
  EXPECT_TRUE(sdk->calls().empty());
  const std::string role =
      R"({"type":"TypeEnterGame","serverId":"1","serverName":"s","roleId":"r","roleName":"n","roleLevel":"5",)"
      R"("vipLevel":"0","partyName":"","roleCTime":"0","roleLevelMTime":"0"})";
  web.SubmitGameData(role);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "SubmitGameData from SDKInterfaceWebgl : " + role));
  EXPECT_EQ(CallsOf("submitRole"), 1u);
  // Logging out works although IsSupportLogout answers false, and its warning names SDKInterface
  // rather than the web adapter.
  EXPECT_TRUE(web.Logout());
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Logout from SDKInterface"));
}

// ---- the adapter of the build -----------------------------------------------------------------

class SDKInterfaceInstanceTest : public test::EngineFixture {
 protected:
  // Reads platform when the engine's options are built, so a test must set it before StartEngine.
  engine::EngineOptions Options() override {
    engine::EngineOptions options = EngineFixture::Options();
    if (platform) options.buildSettings.Set("sdkPlatform", platform);
    return options;
  }
  void TearDown() override {
    // The instance outlives a single test, so it is dropped here or the next test would get this
    // one's adapter.
    SDKInterface::ResetInstance();
    EngineFixture::TearDown();
  }

  const char* platform = nullptr;
};

// A platform the choice does not know, such as "switch", falls back to Android and logs an error,
// whereas an absent setting gives Android silently.
TEST_F(SDKInterfaceInstanceTest, TheBuildSettingSdkPlatformChoosesTheAdapter) {
  struct Case {
    const char* platform;  // nullptr: not set
    // A reference, because type_info cannot be copied; the objects typeid refers to live until the
    // program ends.
    const std::type_info& adapter;
    bool error;
  };
  const std::vector<Case> cases = {
      {nullptr, typeid(SDKInterfaceAndroid), false},
      {"android", typeid(SDKInterfaceAndroid), false},
      {"ios", typeid(SDKInterfaceIOS), false},
      {"webgl", typeid(SDKInterfaceWebGl), false},
      {"switch", typeid(SDKInterfaceAndroid), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform ? c.platform : "(not set)");
    platform = c.platform;
    // The adapter is chosen once and kept, so the old one must go before the new setting can have
    // an effect.
    SDKInterface::ResetInstance();
    StartEngine();
    // Cleared after the start and before the first use, so the error found below comes from
    // choosing the adapter.
    log.Clear();
    SDKInterface& adapter = SDKInterface::instance();
    // On a reference to a polymorphic class typeid gives the type of the actual object, not
    // SDKInterface.
    EXPECT_EQ(typeid(adapter), c.adapter);
    EXPECT_EQ(&SDKInterface::instance(), &adapter);  // made once
    EXPECT_EQ(log.Contains(LogLevel::Error, "sdkPlatform \"switch\""), c.error);
  }
}

}  // namespace
}  // namespace tevo
