// The publisher SDK client against the native SDK stand-in: every operation reaches its native
// method with its JSON (or does nothing), the guards refuse, and failures stay inside.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boot/Logger.h"
#include "common/EngineFixture.h"
#include "engine/GameObject.h"
#include "engine/PublisherNativeSdk.h"
#include "sdk/ovsdk/OvLocaleInfo.h"
#include "sdk/ovsdk/OvPerformFeatureType.h"
#include "sdk/ovsdk/OvSDK.h"
#include "common/RecordingListener.h"
#include "sdk/ovsdk/ReportPurchaseInfo.h"

namespace ovsdk {
namespace {

using tevo::engine::GameObject;
using tevo::engine::LogLevel;
using tevo::engine::NativeValue;
using tevo::engine::PublisherNativeSdk;

// Installs the native SDK, which records each call with its method name and arguments. Tests run
// an OvSDK operation and then read sdk->calls(), the captured log or standard output.
class OvSDKTest : public tevo::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    sdk = PublisherNativeSdk::Install();
    listener = &GameObject::Create("SdkHub").AddComponent<tevo::test::RecordingListener>();
  }

  std::shared_ptr<PublisherNativeSdk> sdk;
  // Held as the base type that SetListener takes. The component belongs to the object "SdkHub",
  // whose name is what reaches the native side.
  OvSDKListener* listener = nullptr;
};

// Builds a new record on each call with the same values, so a test can call it once for the
// operation and again for the expected JSON.
OvInitInfo InitInfo() { return {"1001", "tavri-7", "2001", "key-3", OvLocaleInfo::SIMPLIFIED_CHINESE, std::nullopt}; }

// Sets only a few members; the rest keep their defaults and go through the same JSON conversion on
// both sides of the comparison.
OvPayInfo PayInfo() {
  OvPayInfo pay;
  pay.orderId = "order-1";
  pay.money = 6;
  pay.radio = 10;
  pay.extend = "pass";
  return pay;
}

OvRoleInfo RoleInfo() {
  OvRoleInfo role;
  role.roleId = "r-1";
  role.roleLevel = 30;
  return role;
}

OvShareInfo ShareInfo() {
  OvShareInfo share;
  share.shareType = OvShareType::SHARE_TYPE_LINK;
  share.sharePlatform = OvSharePlatform::SHARE_PLATFORM_QQ;
  share.url = "https://example.org/s";
  return share;
}

ReportPurchaseInfo Purchase() {
  ReportPurchaseInfo purchase;
  purchase.orderId = "order-2";
  purchase.amount = 30;
  return purchase;
}

// Makes a std::string of a literal, so the argument lists below hold strings and not character
// pointers.
std::string Text(std::string text) { return text; }

// Table test of the forwarding path: each row runs one operation and checks that it makes exactly
// one native call, with the expected method name and arguments, and that nothing is logged as an
// error.
TEST_F(OvSDKTest, EveryForwardedOperationCallsItsNativeMethodWithItsArguments) {
  const std::vector<uint8_t> png{0x89, 'P', 'N', 'G'};
  const OvWebUrlInfo web{"https://example.org/notice", true};
  struct Case {
    const char* operation;
    std::function<void()> call;
    const char* method;
    std::vector<NativeValue> args;
  };
  // Most expected texts come from OvToJson itself, so those rows prove that the record is passed
  // on, not how its JSON looks. The row without feature data spells the layout out. An empty list
  // means a native method called with no argument, which differs from one text argument. Init
  // passes a missing record on as "null", while Pay and others refuse it.
  const Case cases[] = {
      {"SetListener", [&] { OvSDK::SetListener(listener); }, "setGameObjectName", {Text("SdkHub")}},
      {"Init", [] { OvSDK::Init(InitInfo()); }, "init", {OvToJson(InitInfo())}},
      {"Init without a record", [] { OvSDK::Init(std::nullopt); }, "init", {Text("null")}},
      {"Login", [] { OvSDK::Login(); }, "login", {Text("")}},
      {"ChangeAccount", [] { OvSDK::ChangeAccount(); }, "changeAccount", {Text("")}},
      {"Pay", [] { OvSDK::Pay(PayInfo()); }, "pay", {OvToJson(PayInfo())}},
      {"Share", [] { OvSDK::Share(ShareInfo()); }, "share", {OvToJson(ShareInfo())}},
      {"CreateRole", [] { OvSDK::CreateRole(RoleInfo()); }, "createRole", {OvToJson(RoleInfo())}},
      {"UpgradeRole", [] { OvSDK::UpgradeRole(RoleInfo()); }, "upgradeRole", {OvToJson(RoleInfo())}},
      {"SubmitRole", [] { OvSDK::SubmitRole(RoleInfo()); }, "submitRole", {OvToJson(RoleInfo())}},
      {"OpenWebUrl", [&] { OvSDK::OpenWebUrl(web); }, "openWebUrl", {OvToJson(web)}},
      {"PerformFeatureGeneric",
       [] {
         // The call uses the constant and the expectation uses the literal "reportPurchaseData",
         // so the row also pins the constant's value.
         OvSDK::PerformFeatureGeneric(OvPerformFeatureInfoGeneric<ReportPurchaseInfo>(
             OvPerformFeatureType::TYPE_REPORT_PURCHASEDATA, Purchase()));
       },
       "performFeature",
       {OvToJson(OvPerformFeatureInfoGeneric<ReportPurchaseInfo>("reportPurchaseData", Purchase()))}},
      {"PerformFeatureGeneric without data",
       [] { OvSDK::PerformFeatureGeneric(OvPerformFeatureInfoGeneric<std::string>("showGoodReview", std::nullopt)); },
       "performFeature",
       {Text("{\n  \"type\": \"showGoodReview\",\n  \"data\": null\n}")}},
      {"GetAppConfig", [] { OvSDK::GetAppConfig(); }, "getAppConfig", {}},
      {"WriteBytesToFile",
       [&] { OvSDK::WriteBytesToFile("share.png", png); },
       "writeBytesToFile",
       {Text("share.png"), png}},
      {"ScreenshotNotify", [&] { OvSDK::ScreenshotNotify(png); }, "screenshotNotify", {png}},
      {"ShowExitDialog", [] { OvSDK::ShowExitDialog(); }, "showExitDialog", {Text("")}},
      {"ShowUserAgreementDialog", [] { OvSDK::ShowUserAgreementDialog(); }, "showUserAgreementDialog", {Text("")}},
      {"GetAgeAppropriateIcon", [] { OvSDK::GetAgeAppropriateIcon(); }, "getAgeAppropriateIcon", {}},
      {"ShowAgeAppropriateDialog", [] { OvSDK::ShowAgeAppropriateDialog(); }, "showAgeAppropriateDialog", {Text("")}},
      {"ShowAuthResultCheckDialog",
       [] { OvSDK::ShowAuthResultCheckDialog(); },
       "showAuthResultCheckDialog",
       {Text("")}},
      {"PerformFeatureBBS", [] { OvSDK::PerformFeatureBBS(); }, "performFeatureBBS", {Text("")}},
      {"PerformFeatureVPlayer", [] { OvSDK::PerformFeatureVPlayer(); }, "performFeatureVPlayer", {Text("")}},
      {"OpenVideoLive", [] { OvSDK::OpenVideoLive(); }, "openVideoLive", {Text("")}},
      {"CloseVideoLive", [] { OvSDK::CloseVideoLive(); }, "closeVideoLive", {Text("")}},
      {"OpenRadioLive", [] { OvSDK::OpenRadioLive(); }, "openRadioLive", {Text("")}},
      {"CloseRadioLive", [] { OvSDK::CloseRadioLive(); }, "closeRadioLive", {Text("")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // The list of calls grows over the whole loop and is not cleared, so each row checks for one
    // more than before.
    const size_t before = sdk->calls().size();
    c.call();
    // ASSERT, because back() below needs at least one call in the list, and because a row that
    // made none would otherwise be compared with the previous row's call.
    ASSERT_EQ(sdk->calls().size(), before + 1);
    EXPECT_EQ(sdk->calls().back().method, c.method);
    EXPECT_EQ(sdk->calls().back().args, c.args);
  }
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

// These operations are part of the client's interface but must leave the native side untouched.
// The arguments only need to be valid for the call; their content is not checked.
TEST_F(OvSDKTest, OperationsTheAndroidComponentLacksMakeNoNativeCall) {
  const std::function<void()> calls[] = {
      [] { OvSDK::SetShare(ShareInfo()); },
      [] {
        OvSDK::DataReport("level", "up", std::map<std::string, std::string>{{"a", "b"}}, RoleInfo());
      },
      [] {
        OvSDK::MediaReport(std::map<std::string, OvJsonValue>{{"k", 1}});
      },
      [] {
        OvSDK::StartGuideScene(OvGuideSceneInfo{"r-1", "Ann"});
      },
      [] {
        OvSDK::OverGuideScene(OvGuideSceneInfo{"r-1", "Ann"});
      },
      [] { OvSDK::DataReportCP("{}"); },
      [] { OvSDK::InitSubscribe(OvSubscribeInfo{}); },
      [] { OvSDK::ShowSubscribe(OvSubscribeInfo{}); },
      [] { OvSDK::CheckUserSubscribe(std::vector<std::string>{"t-1"}); },
      [] { OvSDK::AddShortcut(OvShortcutInfo{}); },
      [] { OvSDK::CreateRewardedVideoAd("ad"); },
      [] { OvSDK::CreateRewardedVideoAd("ad", true); },
      [] { OvSDK::ShowRewardedVideoAd("ad"); },
      [] { OvSDK::CreateInterstitialAd("ad"); },
      [] { OvSDK::ShowInterstitialAd("ad"); },
      [] { OvSDK::Navigation(OvNavigationInfo{}); },
      [] { OvSDK::OpenBusinessView("view"); },
      [] { OvSDK::GetCpParams("1001", "2001"); },
      [] { OvSDK::ShowWxPage(OvWxPageInfo{"link"}); },
      [] { OvSDK::CheckIsAddedToMyMiniProgram(); },
      [] {
        OvSDK::NavigateToMiniProgram(OvMiniProgramInfo{"app", "/"});
      },
  };
  for (const auto& call : calls) call();
  // Checked once after the whole list. When it fails, the recorded method names tell which
  // operation got through.
  EXPECT_TRUE(sdk->calls().empty());
}

// Each row passes a missing record, a link record without a usable url or a null listener. The
// operation must log its message as an error and return before any native call.
TEST_F(OvSDKTest, GuardsRefuseMissingRecordsWithTheirMessageAndCallNothing) {
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[] { OvSDK::Pay(std::nullopt); }, "调用支付失败，订单信息为空"},
      {[] { OvSDK::Share(std::nullopt); }, "调用分享失败，分享信息为空"},
      {[] { OvSDK::CreateRole(std::nullopt); }, "调用创建角色失败，角色信息为空"},
      {[] { OvSDK::UpgradeRole(std::nullopt); }, "调用升级角色失败，角色信息为空"},
      {[] { OvSDK::SubmitRole(std::nullopt); }, "调用角色进服失败，角色信息为空"},
      {[] { OvSDK::OpenWebUrl(std::nullopt); }, "调用打开链接失败，链接为空"},
      {[] {
         OvSDK::OpenWebUrl(OvWebUrlInfo{"", true});
       },
       "调用打开链接失败，链接为空"},
      {[] {
         // A record that is present but has no url is refused with the same message as a missing
         // record, so the guard has to look inside the record as well.
         OvSDK::OpenWebUrl(OvWebUrlInfo{std::nullopt, false});
       },
       "调用打开链接失败，链接为空"},
      {[] { OvSDK::SetListener(nullptr); }, "set OvSDKListener error, listener is null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The link rows share one message, so an entry left from an earlier row would hide a guard
    // that logs nothing.
    log.Clear();
    c.call();
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.message));
  }
  EXPECT_TRUE(sdk->calls().empty());
}

// The pointer itself is still non-null after the object is destroyed, yet SetListener must treat
// it like nullptr. A plain null comparison in the guard would not be enough.
TEST_F(OvSDKTest, ADestroyedListenerCountsAsNone) {
  GameObject::Destroy(&listener->gameObject());
  OvSDK::SetListener(listener);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "set OvSDKListener error, listener is null"));
  EXPECT_TRUE(sdk->calls().empty());
}

// The object's name is the developer's line: behind the layer's log switch.
TEST_F(OvSDKTest, SetListenerLogsTheObjectNameAndTheInitAnswerReachesIt) {
  std::vector<std::string> got;
  // The handler notes the moment the native answer arrives, so the test can tell queued from
  // delivered.
  engine->messages().Register(*listener, "CallInitSuccess", [&](const std::string&) { got.push_back("init"); });
  // The first half of the test means nothing if an earlier test left the switch on, so this is
  // asserted before SetListener runs.
  ASSERT_FALSE(tevo::Logger::showLog());
  OvSDK::SetListener(listener);
  EXPECT_FALSE(log.Contains(LogLevel::Info, "gameObject is SdkHub")) << "a player's run does not print it";
  tevo::Logger::set_showLog(true);
  OvSDK::SetListener(listener);
  // The switch is static and outlives this test, so it is turned off again before the checks that
  // follow.
  tevo::Logger::set_showLog(false);
  EXPECT_TRUE(log.Contains(LogLevel::Info, "gameObject is SdkHub"));
  OvSDK::Init(InitInfo());
  // Init has already returned, but its answer is only a queued message. It arrives with the next
  // frame, and exactly once, although SetListener ran twice.
  EXPECT_TRUE(got.empty());
  StepFrames(1);
  EXPECT_EQ(got, std::vector<std::string>{"init"});
}

// Looks at the return values of the two operations that have one. Init is not called here, so the
// ids in the configuration come from the native side and not from InitInfo.
TEST_F(OvSDKTest, ResultsComeBackFromTheNativeSide) {
  const auto config = OvSDK::GetAppConfig();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->gameId, "2001");
  EXPECT_EQ(config->partnerId, "1001");
  EXPECT_EQ(config->refer, "desktop");
  const auto path = OvSDK::WriteBytesToFile("shot.png", {1, 2, 3});
  // The operation takes a bare file name and returns the full path below the engine's persistent
  // data directory.
  EXPECT_EQ(path, (engine->application().persistentDataPath() / "shot.png").string());
}

// Covers two kinds of failure: an answer that cannot be read as JSON and a native method that
// refuses its argument. Both end as a message on standard output and a default result, with no
// exception reaching the caller.
TEST_F(OvSDKTest, NativeFailuresGoToStandardOutputAndTheDefaultResultIsReturned) {
  // Replaces the method on the installed SDK. "<html>" is not JSON, so the native call succeeds
  // and the failure comes only when its answer is read.
  sdk->Define("getAppConfig", [](std::span<const NativeValue>) -> NativeValue { return std::string("<html>"); });
  testing::internal::CaptureStdout();
  const auto config = OvSDK::GetAppConfig();
  const auto refused = OvSDK::WriteBytesToFile("../x", {1});
  // Ends the capture before the checks run. GoogleTest reports failures on standard output too, so
  // a failed check inside the capture would be swallowed.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(config, std::nullopt);
  EXPECT_NE(out.find("parse error"), std::string::npos) << out;  // the reader's message
  EXPECT_EQ(refused, "");
  EXPECT_NE(out.find("refused the file name '../x'"), std::string::npos) << out;
}

// An activity that has none of the methods but the listener's, which fails.
class OvSDKBareActivityTest : public tevo::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // A native object with a single method. A call to another method name fails in the bridge
    // itself, which is the failure the test needs.
    auto bare = std::make_shared<tevo::engine::NativeObject>("com.tevo.player.BareActivity");
    bare->Define("setGameObjectName", [](std::span<const NativeValue>) -> NativeValue {
      throw tevo::engine::NativeError("listener refused");
    });
    // The client finds its activity through this static field, so replacing the value sends the
    // OvSDK calls to the bare object.
    tevo::engine::NativeBridge::SetStatic(tevo::engine::kPlayerClass, tevo::engine::kCurrentActivityField, bare);
  }
};

// SetListener lets the native error out to its caller, while the other operations catch theirs,
// print it and return a default. Callers of SetListener therefore have to expect NativeError.
TEST_F(OvSDKBareActivityTest, OnlyTheListenersNativeErrorLeavesAnOperation) {
  auto& listener = GameObject::Create("SdkHub").AddComponent<tevo::test::RecordingListener>();
  EXPECT_THROW(OvSDK::SetListener(&listener), tevo::engine::NativeError);
  testing::internal::CaptureStdout();
  OvSDK::Login();
  OvSDK::Init(InitInfo());
  OvSDK::GetAgeAppropriateIcon();
  OvSDK::ScreenshotNotify({1});
  EXPECT_EQ(OvSDK::GetAppConfig(), std::nullopt);
  EXPECT_EQ(OvSDK::WriteBytesToFile("a", {1}), "");
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* method :
       {"login", "init", "getAgeAppropriateIcon", "screenshotNotify", "getAppConfig", "writeBytesToFile"}) {
    // One capture holds the output of all the calls, so each method is searched for by name. The
    // quotes make the match exact: 'init' cannot be found inside a longer method name.
    EXPECT_NE(out.find("no method '" + std::string(method) + "'"), std::string::npos) << method << "\n" << out;
  }
}

// Uses no fixture, since the case needs an engine on which no native SDK or activity has been
// installed.
TEST(OvSDKWithoutActivity, TheListenerIsRefusedAndCallsReportTheMissingActivity) {
  // Declared before the engine, so it is destroyed after it and the data directory outlives the
  // engine that uses it.
  tevo::test::TempDir data;
  tevo::engine::Log::Capture log;
  tevo::engine::EngineOptions options;
  options.dataPath = data.path() / "data";
  tevo::engine::Engine engine(std::move(options));
  auto& listener = GameObject::Create("SdkHub").AddComponent<tevo::test::RecordingListener>();
  // With no activity at all SetListener logs an error and returns; it throws only when the
  // activity's own method fails, as in the bare activity test.
  OvSDK::SetListener(&listener);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "setListener error, current activity is null"));
  testing::internal::CaptureStdout();
  // Login reports the same condition on standard output and not in the log, hence the capture
  // around it.
  OvSDK::Login();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("current activity is null"), std::string::npos);
}

}  // namespace
}  // namespace ovsdk
