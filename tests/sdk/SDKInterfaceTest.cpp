/*
 * Feeds the SDK facade the JSON texts the game sends and checks what reaches a recording native
 * SDK, or which error comes out instead. Tests note the number of recorded calls, run one facade
 * method, then read the single new call back as parsed JSON; refused texts must leave that number
 * unchanged. The login tests add a callback hub registered in GlobalAOT, with a handler that
 * collects what it is given. They share the pre-login flag, the parked login and its age through
 * GlobalAOT, so the flag has to be set before a login is delivered, and Login then replays or
 * drops what was parked.
 */
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "boot/GlobalAOT.h"
#include "common/EngineFixture.h"
#include "config/GameSetup.h"
#include "engine/GameObject.h"
#include "engine/PublisherNativeSdk.h"
#include "engine/Time.h"
#include "sdk/SDKInterface.h"
#include "sdk/SDKListenerOrvan.h"
#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvLoginBean.h"
#include "services/Clock.h"

namespace {

using tevo::GlobalAOT;
using tevo::SDKInterface;
using tevo::engine::PublisherNativeSdk;

// The facade's own behaviour, with the device queries answered by fixed values.
class PlainSdkInterface : public SDKInterface {
 public:
  int32_t GetPid() override { return 0; }
  int32_t GetGid() override { return 0; }
  std::string GetRefer() override { return ""; }
  bool ShowAccountCenter() override { return false; }
  bool IsSupportExit() override { return false; }
  bool IsSupportAccountCenter() override { return false; }
  bool IsSupportLogout() override { return false; }
  bool IsNotchScreen() override { return false; }
  float GetNotchHeight() override { return 0; }
  int32_t GetDeviceOrientation() override { return 0; }
};

// Installs the recorder anew for each test, which is why some tests count from zero calls instead
// of noting the number first.
class SDKInterfaceTest : public tevo::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    sdk = PublisherNativeSdk::Install();
  }

  // The JSON of the one native call made since `before`, by method.
  ovsdk::OvJsonValue OnlyCall(size_t before, const std::string& method) {
    EXPECT_EQ(sdk->calls().size(), before + 1);
    // A failed EXPECT does not stop the test, so this return keeps back() from being called on an
    // empty list or from reading an unrelated call.
    if (sdk->calls().size() != before + 1) return {};
    EXPECT_EQ(sdk->calls().back().method, method);
    // The payload is the first argument, as JSON text. A call without arguments, or with another
    // type there, throws here and fails the test.
    return ovsdk::OvParseJson(std::get<std::string>(sdk->calls().back().args.at(0)));
  }

  std::shared_ptr<PublisherNativeSdk> sdk;
  PlainSdkInterface facade;
};

// The members come without their braces so that a test can append more, such as the type, before
// closing the object. Numbers are written as texts, the form the readers take.
const char* kRole =
    R"("serverId":"s1","serverName":"North","roleId":"r7","roleName":"Ilsa","roleLevel":"12","vipLevel":"3",)"
    R"("partyName":"Oaks","roleCTime":"1700000000","roleLevelMTime":"1700000100","serverTime":"1700000200")";

TEST_F(SDKInterfaceTest, StartsWithTheMarkers) {
  EXPECT_EQ(SDKInterface::defValue, -999);
  EXPECT_EQ(SDKInterface::defStr, "-999");
  // The flag is a static of SDKInterface, shared by all facades, so this also expects that nothing
  // has left it set before the test.
  EXPECT_FALSE(facade.hasInit());
  EXPECT_EQ(facade.GetBuildVersion(), "");
}

// Each type picks its native method, while the record keeps one shape: level and time texts turn
// into numbers, and members missing from the text get fixed defaults.
TEST_F(SDKInterfaceTest, SubmitGameDataCallsByTypeWithTheRoleDefaults) {
  struct Case {
    std::string type;
    std::string method;
  };
  const std::vector<Case> cases = {
      {"TypeCreateRole", "createRole"},
      {"TypeEnterGame", "submitRole"},
      {"TypeLevelUp", "upgradeRole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Taken anew in each round because the recorder keeps the calls of earlier rounds.
    const size_t before = sdk->calls().size();
    facade.SubmitGameData(std::string("{") + kRole + R"(,"type":")" + c.type + "\"}");
    const auto role = OnlyCall(before, c.method);
    EXPECT_EQ(role["roleId"], "r7");
    EXPECT_EQ(role["roleLevel"], 12);
    EXPECT_EQ(role["serverTime"], 1700000200);
    // The text has none of the members from here on. The defaults differ in type: balances and
    // levelValue are the text "0", while gameRoleSum and power are the numbers -1 and 0.
    EXPECT_EQ(role["userBalance"], "0");
    EXPECT_EQ(role["roleBalance"], "0");
    EXPECT_EQ(role["gameRoleSum"], -1);
    EXPECT_EQ(role["power"], 0);
    EXPECT_EQ(role["levelValue"], "0");
    EXPECT_EQ(role["itemType"], "");
    EXPECT_EQ(role["itemId"], "");
    // Unlike the item members, which fall back to an empty text, productId reads as null.
    EXPECT_TRUE(role["productId"].is_null());
  }
  const size_t before = sdk->calls().size();
  // An unknown type is no error: the text is accepted and no native call follows.
  facade.SubmitGameData(std::string("{") + kRole + R"(,"type":"TypeSomethingElse"})");
  EXPECT_EQ(sdk->calls().size(), before);
  // Numbers must arrive as JSON strings.
  EXPECT_THROW(facade.SubmitGameData(R"({"serverId":"s1","roleLevel":12,"type":"TypeLevelUp"})"), ovsdk::OvJsonError);
  EXPECT_EQ(sdk->calls().size(), before);
}

TEST_F(SDKInterfaceTest, PaySendsTheRatioTenTimesLargerAndNeedsTheCurrencyName) {
  // Left without dcn so that the same order can be sent once with the currency name and once
  // without.
  const std::string order =
      R"("doid":"o-1","dpt":"Gems","dsid":"s1","dsname":"North","drid":"r7","drname":"Ilsa","drlevel":"12",)"
      R"("dmoney":"6.5","dratio":"10","dext":"pass","productid":"gems.60")";
  const size_t before = sdk->calls().size();
  facade.Pay("{" + order + R"(,"dcn":"gem"})");
  const auto pay = OnlyCall(before, "pay");
  // The ratio text "10" is scaled to 10 * 10 = 100 and sent under the key "radio", which is the
  // spelling the payload uses.
  EXPECT_EQ(pay["radio"], 100);
  EXPECT_EQ(pay["vipLevel"], 0);
  EXPECT_EQ(pay["partyName"], "");
  EXPECT_EQ(pay["money"], 6.5);
  EXPECT_EQ(pay["gameCurrencyName"], "gem");
  EXPECT_TRUE(pay["productDesc"].is_null());
  // A missing currency name raises, whereas a missing vipLevel or partyName is filled in. The
  // count below still covers only the first, successful payment.
  EXPECT_THROW(facade.Pay("{" + order + "}"), ovsdk::OvJsonError);
  EXPECT_EQ(sdk->calls().size(), before + 1);
}

// Money and ratio texts that are no plain decimal number, or a ratio that would not fit ten times
// larger, are errors: nothing is paid.
TEST_F(SDKInterfaceTest, PayRefusesMoneyThatIsNoDecimalNumberAndARatioTooLargeToScale) {
  const std::string order =
      R"("doid":"o-1","dpt":"Gems","dsid":"s1","dsname":"North","drid":"r7","drname":"Ilsa","drlevel":"12",)"
      R"("dext":"pass","productid":"gems.60","dcn":"gem")";
  // Each entry has one bad member beside a good one. C's strtod would take "0x10", "nan" and
  // "inf", so these pin a stricter reader, and "1e999" exceeds the range of a double. 214748365 *
  // 10 = 2147483650 is 3 above the 32-bit maximum, and the negative ratio lands 2 below the
  // minimum.
  for (const char* bad : {R"("dmoney":"0x10","dratio":"10")", R"("dmoney":"nan","dratio":"10")",
                          R"("dmoney":"inf","dratio":"10")", R"("dmoney":"1e999","dratio":"10")",
                          R"("dmoney":"6.5","dratio":"214748365")", R"("dmoney":"6.5","dratio":"-214748365")"}) {
    const size_t before = sdk->calls().size();
    EXPECT_THROW(facade.Pay("{" + order + "," + bad + "}"), ovsdk::OvJsonError) << bad;
    EXPECT_EQ(sdk->calls().size(), before) << bad;
  }
  const size_t before = sdk->calls().size();
  // The accepted edge: an exponent is a valid decimal form, so "1e2" is 100, and 214748364 * 10 =
  // 2147483640 is the largest multiple of ten that fits in 32 bits.
  facade.Pay("{" + order + R"(,"dmoney":"1e2","dratio":"214748364"})");
  const auto pay = OnlyCall(before, "pay");
  EXPECT_EQ(pay["money"], 100.0);
  EXPECT_EQ(pay["radio"], 2147483640);
}

TEST_F(SDKInterfaceTest, SubmitGameDataWithoutServerTimeSendsTheEngineClocksUnixSecond) {
  StepFrames(120);  // two seconds after 2024-01-01 00:00:00 UTC
  // Spelled out instead of using kRole, because kRole carries a serverTime and the fallback to the
  // clock would not be reached.
  const std::string role =
      R"("serverId":"1","serverName":"s","roleId":"r","roleName":"n","roleLevel":"5","vipLevel":"0",)"
      R"("partyName":"","roleCTime":"0","roleLevelMTime":"0","type":"TypeLevelUp")";
  size_t before = sdk->calls().size();
  facade.SubmitGameData("{" + role + "}");
  auto sent = OnlyCall(before, "upgradeRole");
  // 1704067200 is the Unix second of the start date, and 120 frames at 60 per second add 2.
  EXPECT_EQ(sent["serverTime"], 1704067200 + 2);
  EXPECT_EQ(sent["levelValue"], "0");

  before = sdk->calls().size();
  facade.SubmitGameData("{" + role + R"(,"levelValue":"3","power":"900"})");
  sent = OnlyCall(before, "upgradeRole");
  // levelValue stays a text when given, while the power text "900" becomes a number.
  EXPECT_EQ(sent["levelValue"], "3");
  EXPECT_EQ(sent["power"], 900);
}

// Leaves out dmoney, result and count, so that each test can add a good or bad form of them.
const char* kPurchase =
    R"("drid":"r7","drname":"Ilsa","dsid":"s1","doid":"o-1","productid":"gems.60","dpt":"Gems","type":"first")";

TEST_F(SDKInterfaceTest, PayCallbackReportSendsThePurchaseWithTheServerSecondAndItsDefaults) {
  // The report takes its time from this server clock. No frame is stepped before the report, so
  // the second can be compared exactly.
  tevo::Clock::ParseSyncTime(1800000000);
  const size_t before = sdk->calls().size();
  facade.PayCallbackReport(std::string("{") + kPurchase + R"(,"dmoney":"6"})");
  const auto feature = OnlyCall(before, "performFeature");
  EXPECT_EQ(feature["type"], "reportPurchaseData");
  // The outer type names the feature and the purchase sits under data, where a second type holds
  // the purchase's own value, "first".
  const auto& report = feature["data"];
  EXPECT_EQ(report["roleId"], "r7");
  EXPECT_EQ(report["orderId"], "o-1");
  EXPECT_EQ(report["amount"], 6);
  EXPECT_EQ(report["time"], 1800000000);
  EXPECT_EQ(report["type"], "first");
  // Neither result nor count is in the text: result defaults to the number 1, count to the text
  // "1".
  EXPECT_EQ(report["result"], 1);
  EXPECT_EQ(report["count"], "1");
  EXPECT_TRUE(report["moid"].is_null());
}

TEST_F(SDKInterfaceTest, APurchaseReportWithABadMemberRaisesAndSendsNothing) {
  // The rest of the purchase is complete in each case, so the listed member is the only reason to
  // refuse it.
  const std::vector<std::string> members = {
      R"("dmoney":"6.5")",           // a whole number only
      R"("dmoney":6)",               // a text, not a JSON number
      R"("dmoney":"6","result":1)",  // the same for the result
      R"("dmoney":"6","count":1)",   // and the count
  };
  for (const auto& member : members) {
    SCOPED_TRACE(member);
    EXPECT_THROW(facade.PayCallbackReport(std::string("{") + kPurchase + "," + member + "}"), ovsdk::OvJsonError);
  }
  EXPECT_THROW(facade.PayCallbackReport(R"({"drid":"r7"})"), ovsdk::OvJsonError);
  // Valid JSON, but the top level has to be an object.
  EXPECT_THROW(facade.PayCallbackReport("[1]"), ovsdk::OvJsonError);
  // Covers all the cases above at once: every error was raised before anything native was called.
  EXPECT_TRUE(sdk->calls().empty());
}

TEST_F(SDKInterfaceTest, ShowGoodReviewSendsTheFeatureWithNullData) {
  facade.ShowGoodReview();
  const auto feature = OnlyCall(0, "performFeature");
  EXPECT_EQ(feature["type"], "showGoodReview");
  // Checked apart from the null test so that data has to be present as an explicit null and not
  // merely left out.
  ASSERT_TRUE(feature.contains("data"));
  EXPECT_TRUE(feature["data"].is_null());
}

TEST_F(SDKInterfaceTest, NavigationOpensTheLogOnlyForTheText1) {
  struct Case {
    std::string text;
    bool isOpenLog;
  };
  // The text is compared as a whole, so "11" and "true" do not count as "1". A null and a missing
  // member both leave the log closed. The full record stays first because cases[0] is read again
  // below.
  const std::vector<Case> cases = {
      {R"({"appName":"a","path":"p","extras":"e","isOpenLog":"1"})", true},
      {R"({"isOpenLog":"0"})", false},
      {R"({"isOpenLog":"true"})", false},
      {R"({"isOpenLog":"11"})", false},
      {R"({"isOpenLog":null})", false},
      {R"({"appName":"a"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(facade.ParseNavigationInfo(c.text).isOpenLog, c.isOpenLog);
    EXPECT_NO_THROW(facade.Navigation(c.text));
  }
  const auto full = facade.ParseNavigationInfo(cases[0].text);
  EXPECT_EQ(full.appName, "a");
  EXPECT_EQ(full.path, "p");
  EXPECT_EQ(full.extras, "e");
  // Members are strict texts.
  EXPECT_THROW(facade.Navigation(R"({"isOpenLog":1})"), ovsdk::OvJsonError);
  EXPECT_THROW(facade.Navigation(R"({"path":["p"]})"), ovsdk::OvJsonError);
  // A JSON text is well formed but is no object, so it is refused like a member of the wrong type.
  EXPECT_THROW(facade.Navigation("\"path\""), ovsdk::OvJsonError);
}

TEST_F(SDKInterfaceTest, SubscriptionsNeedTheSdkAndOtherwiseDoNothingAtAll) {
  // Without a setup that uses the SDK not even the text is read.
  EXPECT_NO_THROW(facade.InitSubscribe("not json"));
  EXPECT_NO_THROW(facade.ShowSubscribe("not json"));
  // The test walks through three states in order: no setup, a setup with useSdk untouched, and
  // useSdk on. The same broken text is ignored in the first two and raises only in the last.
  auto& setup = tevo::engine::GameObject::Create("setup").AddComponent<tevo::GameSetup>();
  EXPECT_NO_THROW(facade.InitSubscribe("not json"));
  setup.useSdk = true;
  EXPECT_THROW(facade.InitSubscribe("not json"), ovsdk::OvJsonError);
  EXPECT_THROW(facade.ShowSubscribe(R"({"tmplIds":"t-1"})"), ovsdk::OvJsonError);
  // One entry that is no text makes the whole list an error; it is not skipped.
  EXPECT_THROW(facade.ShowSubscribe(R"({"tmplIds":["t-1",2]})"), ovsdk::OvJsonError);
  EXPECT_THROW(facade.ShowSubscribe(R"({"drlevel":3})"), ovsdk::OvJsonError);
  const std::string text = R"({"scene":"daily","tmplIds":["t-2","t-1"],"drid":"r7","drlevel":"3"})";
  EXPECT_NO_THROW(facade.InitSubscribe(text));
  const auto info = facade.ParseSubscribeInfo(text);
  EXPECT_EQ(info.scene, "daily");
  EXPECT_EQ(info.tmplIds, (std::vector<std::string>{"t-2", "t-1"}));
  EXPECT_EQ(info.drlevel, "3");
  // A missing member gives an empty optional, so the caller can tell it from an empty text or an
  // empty list.
  EXPECT_FALSE(info.dsid.has_value());
  EXPECT_FALSE(facade.ParseSubscribeInfo("{}").tmplIds.has_value());
}

TEST_F(SDKInterfaceTest, ShareSendsTheShareRecordOfTheText) {
  // shareType comes as a number and sharePlatform as a text; both arrive as numbers. roleLevel is
  // a plain text member and stays "12".
  facade.Share(
      R"({"shareType":2,"sharePlatform":"3","title":"Come","url":"https://x.test/","roleLevel":"12",)"
      R"("query":{"from":"r7","n":[1,2]}})");
  const auto share = OnlyCall(0, "share");
  EXPECT_EQ(share["shareType"], 2);
  EXPECT_EQ(share["sharePlatform"], 3);
  EXPECT_EQ(share["title"], "Come");
  EXPECT_EQ(share["url"], "https://x.test/");
  EXPECT_EQ(share["roleLevel"], "12");
  EXPECT_TRUE(share["describe"].is_null());
  // The query is handed on as a JSON value with its nesting intact, not flattened to text.
  EXPECT_EQ(share["query"], ovsdk::OvParseJson(R"({"from":"r7","n":[1,2]})"));

  const auto empty = facade.ParseShareInfo("{}");
  EXPECT_EQ(static_cast<int>(empty.shareType), 0);
  EXPECT_FALSE(empty.title.has_value());
  EXPECT_TRUE(empty.query.is_null());
  // The query may be any JSON value, a bare text included.
  EXPECT_EQ(facade.ParseShareInfo(R"({"query":"plain"})").query, "plain");

  // A missing shareType reads as 0, but an explicit null is refused, as are a fraction and a text
  // that is no number. Text members take no JSON numbers.
  const std::vector<std::string> bad = {
      R"({"title":5})",  R"({"roleLevel":12})",    R"({"shareType":"link"})",
      R"({"shareType":1.5})", R"({"shareType":null})", "[]",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(facade.Share(text), ovsdk::OvJsonError);
    EXPECT_THROW(facade.SetShare(text), ovsdk::OvJsonError);
  }
  // Only the good share at the top was recorded; none of the refused ones added a call.
  EXPECT_EQ(sdk->calls().size(), 1u);
}

TEST_F(SDKInterfaceTest, DataReportTakesEachExtendParameterByItsTextForm) {
  const auto params = facade.ParseExtendParams(R"({"a":"x","n":5,"f":1.5,"yes":true,"no":false})");
  // Numbers keep their written form, while booleans become "True" and "False" with a capital
  // letter, unlike the JSON spelling.
  EXPECT_EQ(params, (std::map<std::string, std::string>{
                        {"a", "x"}, {"n", "5"}, {"f", "1.5"}, {"yes", "True"}, {"no", "False"}}));
  const std::string role = std::string("{") + kRole + "}";
  EXPECT_NO_THROW(facade.DataReport("level", "up", R"({"n":5})", role));
  // A null has no text form, so it raises instead of being left out or sent as an empty text.
  EXPECT_THROW(facade.DataReport("level", "up", R"({"n":null})", role), ovsdk::OvJsonError);
  EXPECT_THROW(facade.DataReport("level", "up", "[]", role), ovsdk::OvJsonError);
  EXPECT_THROW(facade.DataReport("level", "up", "{}", R"({"serverId":"s1"})"), ovsdk::OvJsonError);
  // An array is accepted as a member here, but the top level still has to be an object, so a bare
  // 7 raises.
  EXPECT_NO_THROW(facade.MediaReport(R"({"k":[1]})"));
  EXPECT_THROW(facade.MediaReport("7"), ovsdk::OvJsonError);
}

// The game's texts nested 100,000 levels deep (a member holding arrays in arrays): every reader
// refuses them with an error that names the nesting and calls nothing native.
TEST_F(SDKInterfaceTest, GameTextsNestedTooDeepRaiseAnErrorAndCallNothing) {
  constexpr size_t kLevels = 100'000;
  // The brackets balance, so this is well-formed JSON and its depth is the only thing wrong with
  // it.
  const std::string deep = std::string(kLevels, '[') + std::string(kLevels, ']');
  const std::string member = "{\"query\":" + deep + ",\"k\":" + deep + "}";
  const std::string role = std::string("{") + kRole + "}";
  struct Case {
    const char* reader;
    std::function<void()> read;
  };
  // DataReport appears twice, each time with one deep argument and one good one, so both readers
  // are covered. Subscriptions go through ParseSubscribeInfo because InitSubscribe and
  // ShowSubscribe ignore their text while no setup uses the SDK.
  const Case cases[] = {
      {"Pay", [&] { facade.Pay(member); }},
      {"SubmitGameData", [&] { facade.SubmitGameData(member); }},
      {"DataReport params", [&] { facade.DataReport("level", "up", member, role); }},
      {"DataReport role", [&] { facade.DataReport("level", "up", "{}", member); }},
      {"MediaReport", [&] { facade.MediaReport(member); }},
      {"Share", [&] { facade.Share(member); }},
      {"SetShare", [&] { facade.SetShare(deep); }},
      {"PayCallbackReport", [&] { facade.PayCallbackReport(member); }},
      {"Navigation", [&] { facade.Navigation(member); }},
      {"ParseSubscribeInfo", [&] { facade.ParseSubscribeInfo(member); }},
      {"AddShortcut", [&] { facade.AddShortcut(member); }},
      {"NavigateToMiniProgram", [&] { facade.NavigateToMiniProgram(member); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    const size_t before = sdk->calls().size();
    try {
      c.read();
      ADD_FAILURE() << "no error";
    } catch (const ovsdk::OvJsonError& e) {
      // The deep texts also lack members that some readers require. Matching the message proves
      // that the nesting was the reason for the refusal, not a missing member.
      EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
    }
    EXPECT_EQ(sdk->calls().size(), before);
  }
}

TEST_F(SDKInterfaceTest, ShortcutAndMiniProgramRecordsComeFromTheirTexts) {
  // A missing shortcutType means 2. When given it has to be a text such as "1"; the number 1 is
  // refused further down, unlike a share's shareType.
  EXPECT_EQ(facade.ParseShortcutInfo("{}").shortcutType, 2);
  const auto shortcut = facade.ParseShortcutInfo(R"({"id":"s","label":"Play","shortcutType":"1","icon":null})");
  EXPECT_EQ(shortcut.shortcutType, 1);
  EXPECT_EQ(shortcut.label, "Play");
  EXPECT_FALSE(shortcut.icon.has_value());
  EXPECT_THROW(facade.AddShortcut(R"({"shortcutType":1})"), ovsdk::OvJsonError);
  // The id alone is enough; the other members may be missing.
  EXPECT_NO_THROW(facade.AddShortcut(R"({"id":"s"})"));

  const auto mini = facade.ParseMiniProgramInfo(R"({"appId":"wx1","path":"pages/a"})");
  EXPECT_EQ(mini.appId, "wx1");
  EXPECT_EQ(mini.path, "pages/a");
  EXPECT_THROW(facade.NavigateToMiniProgram(R"({"appId":1})"), ovsdk::OvJsonError);
}

// ---- login with the pre-login shortcut ---------------------------------------------------------

class SDKInterfaceLoginTest : public SDKInterfaceTest {
 protected:
  void SetUp() override {
    // The base comes first because the hub's game object is created in the engine that the base
    // fixture sets up.
    SDKInterfaceTest::SetUp();
    hub = &tevo::engine::GameObject::Create("SdkHub").AddComponent<tevo::SDKListenerOrvan>();
    GlobalAOT::set_sdkListenerOrvan(hub);
    hub->SetOnLoginSuccess([this](const std::any& payload) {
      delivered.push_back(payload);
      // Pins the order inside Login: the handler has to run before the parked record is cleared.
      parkedDuringHandler = GlobalAOT::loginData().has_value();
    });
  }

  // A login that arrives during pre-login, as the native side sends it; parked by the hub.
  void ParkLogin(const std::string& token) {
    // Has to precede the callback: outside pre-login the hub would pass the login straight to the
    // handler and park nothing.
    GlobalAOT::set_isPreLogin(true);
    ovsdk::OvLoginBean bean;
    bean.token = token;
    bean.openid = "o-" + token;
    hub->OnLoginSuccess(bean);
  }

  size_t NativeLogins() const { return sdk->CallsOf("login").size(); }

  tevo::SDKListenerOrvan* hub = nullptr;
  std::vector<std::any> delivered;
  bool parkedDuringHandler = false;
};

TEST_F(SDKInterfaceLoginTest, AParkedLoginIsReplayedUntilItIs840SecondsOld) {
  struct Case {
    int64_t age;
    bool replayed;
  };
  // 839 and 840 sit on either side of the limit: a login is replayed while its age is below 840
  // seconds and dropped from 840 on.
  for (const Case c : {Case{0, true}, Case{839, true}, Case{840, false}, Case{5000, false}}) {
    SCOPED_TRACE(c.age);
    delivered.clear();
    const size_t loginsBefore = NativeLogins();
    // The age is part of the token, so a record left over from an earlier round could not pass for
    // this one.
    ParkLogin("t" + std::to_string(c.age));
    ASSERT_TRUE(GlobalAOT::loginData().has_value());
    // Ages the parked login without stepping frames. The clock counts in ticks, so the seconds are
    // multiplied by the ticks per second.
    engine->clock().AdvanceWallClock(c.age * tevo::engine::kTicksPerSecond);

    facade.Login();
    // Both outcomes end the same way: pre-login is over, nothing stays parked and costTime holds
    // the age in seconds, even for a login that was too old.
    EXPECT_FALSE(GlobalAOT::isPreLogin());
    EXPECT_FALSE(GlobalAOT::loginData().has_value());
    EXPECT_EQ(GlobalAOT::costTime, c.age);
    if (c.replayed) {
      ASSERT_EQ(delivered.size(), 1u);
      EXPECT_EQ(std::any_cast<const ovsdk::OvLoginBean&>(delivered[0]).token, "t" + std::to_string(c.age));
      EXPECT_TRUE(parkedDuringHandler);  // the handler can still read the parked record (GlobalAOT's openid)
      EXPECT_EQ(NativeLogins(), loginsBefore);
    } else {
      EXPECT_TRUE(delivered.empty());
      // A login that is too old is replaced by exactly one fresh native login, and the handler
      // hears nothing of the old one.
      EXPECT_EQ(NativeLogins(), loginsBefore + 1);
    }
  }
}

TEST_F(SDKInterfaceLoginTest, PreLoginWithNothingParkedEndsWithoutANativeLogin) {
  GlobalAOT::set_isPreLogin(true);
  facade.Login();
  EXPECT_FALSE(GlobalAOT::isPreLogin());
  // The call only ends pre-login; it does not fall back to a native login as an expired record
  // does.
  EXPECT_EQ(NativeLogins(), 0u);
  // The login that arrives later goes straight to the handler.
  hub->OnLoginSuccess(ovsdk::OvLoginBean{});
  EXPECT_EQ(delivered.size(), 1u);
  // Out of pre-login every call starts a native login.
  facade.Login();
  facade.Login();
  EXPECT_EQ(NativeLogins(), 2u);
  EXPECT_EQ(delivered.size(), 1u);
}

// A one-shot login handler clears itself when the parked login is handed back to it; it runs to
// its end with its captures alive (the address sanitizer reports a use after free otherwise).
TEST_F(SDKInterfaceLoginTest, AParkedLoginReplayedToAHandlerThatClearsItselfReachesItsEnd) {
  // Runs once for each way a login gets parked, as a login record and as another platform's
  // object.
  for (const bool douYin : {false, true}) {
    SCOPED_TRACE(douYin ? "another platform's login object" : "a login record");
    delivered.clear();
    GlobalAOT::set_isPreLogin(true);
    if (douYin) {
      hub->OnLoginSuccessDouYin(std::string("douyin login"));
    } else {
      ParkLogin("t-once");
    }
    // Lives for one round only. The handler that points to it clears itself during Login, so the
    // hub keeps no pointer to it afterwards.
    std::vector<std::string> heard;
    tevo::SDKListenerOrvan* const own = hub;
    hub->SetOnLoginSuccess([own, note = &heard, text = std::string("a one-shot login handler's own text")](
                               const std::any&) {
      std::vector<std::string>* const out = note;  // kept on the stack before the handler changes
      // Points into the handler's own captures. Reading it after the handler has been cleared is
      // the actual check: the text is too long for the usual small-string buffer, so it sits on
      // the heap, where a release would be noticed.
      const std::string* const mine = &text;
      own->SetOnLoginSuccess(nullptr);
      out->push_back(*mine);
    });
    facade.Login();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], "a one-shot login handler's own text");
    EXPECT_FALSE(GlobalAOT::loginData().has_value());
    // Cleared: the next login reaches nobody.
    hub->OnLoginSuccess(ovsdk::OvLoginBean{});
    // Still the one entry from the replay, since the hub drops a login that has no handler.
    EXPECT_EQ(heard.size(), 1u);
  }
}

TEST_F(SDKInterfaceLoginTest, AnotherPlatformsParkedLoginObjectIsReplayedAsIs) {
  GlobalAOT::set_isPreLogin(true);
  hub->OnLoginSuccessDouYin(std::string("douyin login"));
  facade.Login();
  ASSERT_EQ(delivered.size(), 1u);
  // The cast succeeds only if the object kept its type, so it was not turned into an OvLoginBean
  // on its way through parking and replay.
  EXPECT_EQ(std::any_cast<std::string>(delivered[0]), "douyin login");
  EXPECT_EQ(NativeLogins(), 0u);
}

}  // namespace
