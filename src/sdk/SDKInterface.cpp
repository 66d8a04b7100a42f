/*
 * Turns JSON texts from the game into the records that OvSDK takes and forwards game requests to
 * it. Data runs one way: a text is parsed, small helpers read its members, and the filled record
 * goes into an OvSDK call, so a member that fails its reader throws OvJsonError before the SDK is
 * reached. The helpers come in two kinds: the Text readers turn a value of the wrong type into
 * null, while the Strict readers throw on it. State that outlives a call is the platform adapter,
 * the cached app config values and the login parked in GlobalAOT, which Login either hands to the
 * callback hub or discards.
 */
#include "sdk/SDKInterface.h"

#include <cmath>
#include <limits>
#include <optional>

#include "boot/GlobalAOT.h"
#include "boot/Logger.h"
#include "config/GameSetup.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Text.h"
#include "engine/Time.h"
#include "sdk/SDKInterfaceAndroid.h"
#include "sdk/SDKInterfaceIOS.h"
#include "sdk/SDKInterfaceWebGl.h"
#include "sdk/SDKListenerOrvan.h"
#include "sdk/ovsdk/OvGuideSceneInfo.h"
#include "sdk/ovsdk/OvLoginBean.h"
#include "sdk/ovsdk/OvPayInfo.h"
#include "sdk/ovsdk/OvPerformFeatureInfoGeneric.h"
#include "sdk/ovsdk/OvPerformFeatureType.h"
#include "sdk/ovsdk/OvSDK.h"
#include "sdk/ovsdk/OvWebUrlInfo.h"
#include "sdk/ovsdk/OvWxPageInfo.h"
#include "services/Clock.h"

namespace tevo {
namespace {

using ovsdk::OvJsonError;
using ovsdk::OvJsonValue;

// The result refers into the map, so the map must outlive it. A value that is not an object fails
// here too, which covers callers that parse without ParseObject. A member that is present but null
// passes; what null means is left to the caller.
const OvJsonValue& Required(const OvJsonValue& map, const char* name) {
  if (!map.is_object() || !map.contains(name)) throw OvJsonError(std::string("missing member \"") + name + "\"");
  return map.at(name);
}

// The member's value when it is a JSON string, otherwise null.
std::optional<std::string> TextOrNull(const OvJsonValue& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// Null and unreadable text fail alike, so a numeric member has no null state: it gives a number or
// throws. The name serves only the error message.
template <typename T>
T NumberFromText(const std::optional<std::string>& text, const char* name) {
  // Plain decimal notation only: no hexadecimal, and no infinity or NaN as an amount of money.
  const std::optional<T> value = text ? engine::ParseWhole<T>(*text) : std::nullopt;
  bool good = value.has_value();
  // The order of the && matters: when parsing failed, `good` is already false and the empty
  // optional is not dereferenced.
  if constexpr (std::is_floating_point_v<T>) good = good && std::isfinite(*value);
  if (!good) throw OvJsonError(std::string("member \"") + name + "\" is not a number text");
  return *value;
}

// A missing member throws, but one of another type gives null: {"roleId":"7"} reads as "7", while
// {"roleId":7} reads as null.
std::optional<std::string> ReqText(const OvJsonValue& map, const char* name) { return TextOrNull(Required(map, name)); }

// The number must be sent as a JSON string. "12" in quotes gives 12, but a bare 12 becomes null in
// ReqText and then throws in NumberFromText.
template <typename T>
T ReqNumber(const OvJsonValue& map, const char* name) {
  return NumberFromText<T>(ReqText(map, name), name);
}

// The fallback covers only an absent member. One that is present but null, or no number text,
// still throws.
template <typename T>
T OptNumber(const OvJsonValue& map, const char* name, T absent) {
  return map.contains(name) ? ReqNumber<T>(map, name) : absent;
}

// A member that is present with another type gives null, not the fallback, so the result can be
// null even though `absent` never is.
std::optional<std::string> OptText(const OvJsonValue& map, const char* name, const char* absent) {
  return map.contains(name) ? ReqText(map, name) : std::optional<std::string>(absent);
}

// A game text that must hold a JSON object.
OvJsonValue ParseObject(const std::string& jsonData) {
  OvJsonValue map = ovsdk::OvParseJson(jsonData);
  // Needed because the optional readers ask only whether a member is there: a list would otherwise
  // pass as an object with no members and yield a record of defaults.
  if (!map.is_object()) throw OvJsonError(std::string("not a JSON object: ") + map.type_name());
  return map;
}

// The value, which must be a JSON string or null.
std::optional<std::string> StrictText(const OvJsonValue& value, const char* name) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::nullopt;
  throw OvJsonError(std::string("member \"") + name + "\" is a " + value.type_name() + ", not a text");
}

// The member must be present and may be null, but a number or boolean throws, where ReqText would
// quietly give null.
std::optional<std::string> ReqStrict(const OvJsonValue& map, const char* name) {
  return StrictText(Required(map, name), name);
}

// Fills `field` from the member when it is there; an absent member leaves the field as it is.
void OptStrict(const OvJsonValue& map, const char* name, std::optional<std::string>& field) {
  // An explicit null is not the same as absence: it clears a default that the record was built
  // with.
  if (map.contains(name)) field = StrictText(map.at(name), name);
}

// A member's text form: texts as they are, numbers in decimal, booleans as "True" or "False", and
// lists and objects as their JSON text. A null has none.
std::string TextForm(const OvJsonValue& value, const std::string& name) {
  // Strings are taken out first because dump() would put them in quotes and escape their contents.
  // For a number, dump() gives the plain digits, so 12 becomes "12".
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) throw OvJsonError("member \"" + name + "\" is null");
  return value.dump();
}

// An int32 taken by its text form, from a JSON number or a string.
int32_t Int32FromTextForm(const OvJsonValue& value, const char* name) {
  // Both 2 and "2" give 2. A boolean fails because its text is "True" or "False", and a null
  // already throws in TextForm.
  return NumberFromText<int32_t>(TextForm(value, name), name);
}

// Whole seconds of local time, the clock the hub stamps a parked login with.
int64_t LocalNowSeconds() { return engine::Time::LocalNowTicks() / engine::kTicksPerSecond; }

}  // namespace

// Works from the parsed map alone; the raw text is not used. The map may be any JSON value, since
// the first required read rejects one that is not an object. Required texts may come out null, but
// required numbers may not.
ovsdk::OvRoleInfo SDKInterface::ParseRoleInfo(const std::string& /*jsonData*/, const OvJsonValue& map) {
  ovsdk::OvRoleInfo role;
  role.serverId = ReqText(map, "serverId");
  role.serverName = ReqText(map, "serverName");
  role.roleId = ReqText(map, "roleId");
  role.roleName = ReqText(map, "roleName");
  role.roleLevel = ReqNumber<int32_t>(map, "roleLevel");
  role.vipLevel = ReqNumber<int32_t>(map, "vipLevel");
  role.partyName = ReqText(map, "partyName");
  role.roleCreateTime = ReqNumber<int64_t>(map, "roleCTime");
  role.roleUpgradeTime = ReqNumber<int64_t>(map, "roleLevelMTime");
  if (map.contains("serverTime")) {
    role.serverTime = ReqNumber<int64_t>(map, "serverTime");
  } else {
    // Both tick counts are in the same unit, so taking the epoch off first and then dividing gives
    // whole Unix seconds. This is UTC, unlike the local clock used for the age of a parked login.
    role.serverTime = (engine::Time::UtcNowTicks() - engine::kUnixEpochTicks) / engine::kTicksPerSecond;
  }
  role.userBalance = OptText(map, "userBalance", "0");
  role.roleBalance = OptText(map, "roleBalance", "0");
  // An absent count goes out as -1, which keeps it apart from a count of 0 that the game really
  // sent.
  role.gameRoleSum = OptNumber<int32_t>(map, "gameRoleSum", -1);
  role.power = OptNumber<int64_t>(map, "power", 0);
  role.levelValue = OptText(map, "levelValue", "0");
  role.itemType = OptText(map, "itemType", "");
  role.itemId = OptText(map, "itemId", "");
  return role;
}

// The whole role is read before the type is looked at, so every event needs all required role
// members, even the guide events that use just two of them. A missing type throws, a type that is
// not a string ends the call quietly, and an unknown type reaches no SDK call.
void SDKInterface::SubmitGameData(const std::string& jsonData) {
  const OvJsonValue map = ovsdk::OvParseJson(jsonData);
  const ovsdk::OvRoleInfo role = ParseRoleInfo(jsonData, map);
  const std::optional<std::string> type = ReqText(map, "type");
  if (!type) return;
  if (*type == "TypeCreateRole") {
    ovsdk::OvSDK::CreateRole(role);
  } else if (*type == "TypeEnterGame") {
    ovsdk::OvSDK::SubmitRole(role);
  } else if (*type == "TypeLevelUp") {
    ovsdk::OvSDK::UpgradeRole(role);
  } else if (*type == "TypeStartGuide" || *type == "TypeOverGuide") {
    ovsdk::OvGuideSceneInfo guide;
    guide.drid = role.roleId;
    guide.drname = role.roleName;
    if (*type == "TypeStartGuide") {
      ovsdk::OvSDK::StartGuideScene(guide);
    } else {
      ovsdk::OvSDK::OverGuideScene(guide);
    }
  }
}

// Every member is read before OvSDK::Pay is called, so a bad one throws with no payment started.
void SDKInterface::Pay(const std::string& jsonData) {
  const OvJsonValue map = ovsdk::OvParseJson(jsonData);
  ovsdk::OvPayInfo pay;
  pay.orderId = ReqText(map, "doid");
  pay.productName = ReqText(map, "dpt");
  pay.serverId = ReqText(map, "dsid");
  pay.serverName = ReqText(map, "dsname");
  pay.roleId = ReqText(map, "drid");
  pay.roleName = ReqText(map, "drname");
  pay.roleLevel = ReqNumber<int32_t>(map, "drlevel");
  pay.money = ReqNumber<double>(map, "dmoney");
  // The ratio is sent ten times larger than the game gives it.
  const int64_t radio = int64_t{ReqNumber<int32_t>(map, "dratio")} * 10;
  // The product is formed in 64 bits so that it can be compared before narrowing. A dratio of "10"
  // is sent as 100, while "300000000" would make 3000000000, above the int32 limit of 2147483647,
  // and throws.
  if (radio > std::numeric_limits<int32_t>::max() || radio < std::numeric_limits<int32_t>::min()) {
    throw OvJsonError("member \"dratio\" is too large to send ten times larger");
  }
  pay.radio = static_cast<int32_t>(radio);
  pay.extend = ReqText(map, "dext");
  pay.vipLevel = OptNumber<int32_t>(map, "vip", 0);
  pay.partyName = OptText(map, "partyName", "");
  pay.gameCurrencyName = ReqText(map, "dcn");
  pay.productId = ReqText(map, "productid");
  ovsdk::OvSDK::Pay(pay);
}

// The adapter is built on first use and the platform setting is read only then. A changed setting
// takes effect only after ResetInstance. An unknown platform is logged once per adapter built, not
// on every call.
SDKInterface& SDKInterface::instance() {
  if (!ms_instance) {
    const std::string platform = engine::Engine::Get().buildSettings().Get("sdkPlatform", "android");
    if (platform == "ios") {
      ms_instance = std::make_unique<SDKInterfaceIOS>();
    } else if (platform == "webgl") {
      ms_instance = std::make_unique<SDKInterfaceWebGl>();
    } else {
      if (platform != "android") {
        engine::Log::Error("sdkPlatform \"" + platform + "\" has no SDK adapter; the Android adapter serves");
      }
      ms_instance = std::make_unique<SDKInterfaceAndroid>();
    }
  }
  return *ms_instance;
}

// Destroys the adapter, so references obtained from instance() before this must not be used again.
// The init flag is cleared with it so that it does not carry over to the next adapter.
void SDKInterface::ResetInstance() {
  ms_instance.reset();
  ms_hasInit = false;
}

// Answers false while there is no GameSetup yet, so callers may ask at any time during startup.
bool SDKInterface::UseSdk() { return GameSetup::instance() != nullptr && GameSetup::instance()->useSdk; }

// Screen pixels per unit of a 720-high layout: a height of 1080 gives 1.5. The cast comes before
// the division so that the fraction is kept.
float SDKInterface::GetRate() { return static_cast<float>(engine::Engine::Get().screen().height) / 720.0f; }

bool SDKInterface::IsNotchFromSafeArea() {
  const engine::SafeArea& area = engine::Engine::Get().screen().safeArea;
  return area.x > 0 || area.y > 0;
}

// Converts the horizontal inset from pixels to layout units: 90 pixels on a screen 1080 high give
// 90 / 1.5 = 60. Only x counts here, so an inset in y alone gives 0.
float SDKInterface::NotchHeightFromSafeArea() {
  const engine::SafeArea& area = engine::Engine::Get().screen().safeArea;
  return area.x > 0 ? area.x / GetRate() : 0.0f;
}

// The caller passes the field that holds the cached id, and defValue in it means not read yet.
// Without an app config the result is 0 but the cache stays untouched, so a later call asks the
// SDK again.
int32_t SDKInterface::ConfigId(int32_t& cache, bool partner) {
  if (cache == defValue) {
    const auto config = ovsdk::OvSDK::GetAppConfig();
    if (!config) return 0;
    // A text that is no number counts as 0, and is kept like any other value.
    const std::optional<std::string>& text = partner ? config->partnerId : config->gameId;
    cache = text ? engine::ParseWhole<int32_t>(*text).value_or(0) : 0;
  }
  return cache;
}

// Follows the same scheme as ConfigId, with defStr as the mark for not read yet. A missing config
// is not cached, whereas a config without a refer is.
std::string SDKInterface::ConfigRefer() {
  if (m_refer == defStr) {
    const auto config = ovsdk::OvSDK::GetAppConfig();
    if (!config) return "";
    m_refer = config->refer.value_or("");
  }
  return m_refer;
}

// Has three outcomes. During pre-login with nothing parked, it only ends pre-login and returns.
// With a recent parked login, it passes that to the hub. Otherwise, when pre-login is off or the
// parked login is too old, it asks the SDK for a new login.
void SDKInterface::Login() {
  if (GlobalAOT::isPreLogin()) {
    // Must come before the hand-over below, because the hub parks logins for as long as this flag
    // is set. It also makes the parked login a one-time matter: a second call goes straight to the
    // SDK.
    GlobalAOT::set_isPreLogin(false);
    // Nothing parked yet: a login that arrives from now on goes to the handler directly.
    if (!GlobalAOT::loginData().has_value()) return;
    GlobalAOT::costTime = LocalNowSeconds() - GlobalAOT::preLoginTime();
    // The limit itself is already too old: with a limit of 60 seconds, an age of 59 is handed over
    // and an age of 60 is dropped.
    if (GlobalAOT::costTime < GlobalAOT::maxPreLoginTime) {
      // The handler sees the parked record still in place (GlobalAOT's openid reads it); pre-login is
      // off now, so the hub delivers it instead of parking it again.
      const std::any parked = GlobalAOT::loginData();
      SDKListenerOrvan* hub = GlobalAOT::sdkListenerOrvan().Get();
      if (hub == nullptr) {
        engine::Log::Error("the parked login is dropped: there is no SDK callback hub to hand it to");
      } else if (const auto* bean = std::any_cast<ovsdk::OvLoginBean>(&parked)) {
        // The bean points into the local copy `parked`, so it stays valid during the callback even
        // if the handler replaces the record in GlobalAOT. The pointer form of any_cast gives null
        // on another type instead of throwing, which is what selects the other branch.
        hub->OnLoginSuccess(*bean);
      } else {
        // Another platform's login object, parked through the hub's DouYin entry: handed back the same way.
        hub->OnLoginSuccessDouYin(parked);
      }
      // Cleared only after the handler returns, since the handler may still read the record. The
      // missing-hub case passes here as well, so no stale login remains.
      GlobalAOT::set_loginData(std::any());
      return;
    }
    // Too old to hand over: dropped, and a fresh login starts.
    GlobalAOT::set_loginData(std::any());
  }
  ovsdk::OvSDK::Login();
}

// Logging out is done as an account change in the SDK. The result is fixed at true and says
// nothing about how the SDK call went.
bool SDKInterface::Logout() {
  Logger::Warning("Logout from SDKInterface");
  ovsdk::OvSDK::ChangeAccount();
  return true;
}

// Flattens each member to text: {"a":1,"b":true,"c":[1,2]} gives "1", "True" and "[1,2]". One null
// member throws and so stops the whole set.
std::map<std::string, std::string> SDKInterface::ParseExtendParams(const std::string& jsonExtendParams) {
  const OvJsonValue map = ParseObject(jsonExtendParams);
  std::map<std::string, std::string> params;
  for (const auto& [key, value] : map.items()) params[key] = TextForm(value, key);
  return params;
}

// Both JSON texts are needed. With no extra parameters, jsonExtendParams must still be an object
// such as {}, and jsonRoleInfo must hold all the members that ParseRoleInfo requires.
void SDKInterface::DataReport(const std::string& eventName, const std::string& label, const std::string& jsonExtendParams,
                              const std::string& jsonRoleInfo) {
  const std::map<std::string, std::string> params = ParseExtendParams(jsonExtendParams);
  const ovsdk::OvRoleInfo role = ParseRoleInfo(jsonRoleInfo, ovsdk::OvParseJson(jsonRoleInfo));
  ovsdk::OvSDK::DataReport(eventName, label, params, role);
}

// Values keep their JSON types here, unlike the text-only parameters of DataReport, so nulls,
// numbers and nested objects pass through unchanged.
void SDKInterface::MediaReport(const std::string& jsonData) {
  const OvJsonValue map = ParseObject(jsonData);
  std::map<std::string, OvJsonValue> params;
  for (const auto& [key, value] : map.items()) params[key] = value;
  ovsdk::OvSDK::MediaReport(params);
}

void SDKInterface::DataReportCP(const std::string& dataJson) { ovsdk::OvSDK::DataReportCP(dataJson); }

// Shares member names such as drid, doid and dmoney with Pay but reads them strictly: a text
// member sent as a bare number throws here, while Pay would take it as null.
ovsdk::ReportPurchaseInfo SDKInterface::ParsePurchaseReport(const std::string& jsonData) {
  const OvJsonValue map = ParseObject(jsonData);
  ovsdk::ReportPurchaseInfo info;
  info.roleId = ReqStrict(map, "drid");
  info.roleName = ReqStrict(map, "drname");
  info.serverId = ReqStrict(map, "dsid");
  info.orderId = ReqStrict(map, "doid");
  info.productId = ReqStrict(map, "productid");
  info.productName = ReqStrict(map, "dpt");
  // A whole number here, unlike the payment's money.
  info.amount = NumberFromText<int32_t>(ReqStrict(map, "dmoney"), "dmoney");
  // The time comes from the game's Clock, not from the JSON.
  info.time = Clock::second();
  info.type = ReqStrict(map, "type");
  // An absent result counts as 1. A null result throws, because NumberFromText does not accept
  // null.
  info.result = map.contains("result") ? NumberFromText<int32_t>(ReqStrict(map, "result"), "result") : 1;
  // The count stays a text and is not checked to be a number. An explicit null is kept as null and
  // does not become "1".
  info.count = map.contains("count") ? ReqStrict(map, "count") : std::optional<std::string>("1");
  return info;
}

void SDKInterface::PayCallbackReport(const std::string& jsonData) {
  ovsdk::OvSDK::PerformFeatureGeneric(ovsdk::OvPerformFeatureInfoGeneric<ovsdk::ReportPurchaseInfo>(
      ovsdk::OvPerformFeatureType::TYPE_REPORT_PURCHASEDATA, ParsePurchaseReport(jsonData)));
}

bool SDKInterface::SDKExit() {
  ovsdk::OvSDK::ShowExitDialog();
  return true;
}

void SDKInterface::SetShare(const std::string& jsonData) { ovsdk::OvSDK::SetShare(ParseShareInfo(jsonData)); }
void SDKInterface::Share(const std::string& jsonData) { ovsdk::OvSDK::Share(ParseShareInfo(jsonData)); }

// No member is required, so {} is valid and gives the record with its own defaults. Both SetShare
// and Share build their record here.
ovsdk::OvShareInfo SDKInterface::ParseShareInfo(const std::string& jsonData) {
  const OvJsonValue map = ParseObject(jsonData);
  ovsdk::OvShareInfo info;
  if (map.contains("shareType")) {
    // The two enum members may be sent as a number or as text, while the text members below accept
    // only a string or null.
    info.shareType = static_cast<ovsdk::OvShareType>(Int32FromTextForm(map.at("shareType"), "shareType"));
  }
  if (map.contains("sharePlatform")) {
    info.sharePlatform =
        static_cast<ovsdk::OvSharePlatform>(Int32FromTextForm(map.at("sharePlatform"), "sharePlatform"));
  }
  OptStrict(map, "title", info.title);
  OptStrict(map, "describe", info.describe);
  OptStrict(map, "url", info.url);
  OptStrict(map, "thumbLocalPath", info.thumbLocalPath);
  OptStrict(map, "imageLocalPath", info.imageLocalPath);
  OptStrict(map, "wxAppId", info.wxAppId);
  OptStrict(map, "wxUniversalLink", info.wxUniversalLink);
  OptStrict(map, "qqAppId", info.qqAppId);
  OptStrict(map, "qqUniversalLink", info.qqUniversalLink);
  OptStrict(map, "serverId", info.serverId);
  OptStrict(map, "serverName", info.serverName);
  OptStrict(map, "roleId", info.roleId);
  OptStrict(map, "roleLevel", info.roleLevel);
  OptStrict(map, "gameScene", info.gameScene);
  OptStrict(map, "packageName", info.packageName);
  // The query is passed on as JSON of whatever type it has, null included, with no conversion to
  // text.
  if (map.contains("query")) info.query = map.at("query");
  return info;
}

void SDKInterface::ShowAgreement() { ovsdk::OvSDK::ShowUserAgreementDialog(); }
void SDKInterface::GetAgeAppropriateIcon() { ovsdk::OvSDK::GetAgeAppropriateIcon(); }
void SDKInterface::ShowAgeAppropriateDialog() { ovsdk::OvSDK::ShowAgeAppropriateDialog(); }
void SDKInterface::ShowAuthResultCheckDialog() { ovsdk::OvSDK::ShowAuthResultCheckDialog(); }

void SDKInterface::ShowGoodReview() {
  ovsdk::OvSDK::PerformFeatureGeneric(ovsdk::OvPerformFeatureInfoJson("showGoodReview", std::nullopt));
}

void SDKInterface::PerformFeatureBBS() { ovsdk::OvSDK::PerformFeatureBBS(); }
void SDKInterface::PerformFeatureVPlayer() { ovsdk::OvSDK::PerformFeatureVPlayer(); }

void SDKInterface::OpenWebUrl(const std::string& url, bool toolBar) {
  ovsdk::OvWebUrlInfo info;
  info.url = url;
  info.toolBar = toolBar;
  ovsdk::OvSDK::OpenWebUrl(info);
}

void SDKInterface::ShowWxPage(const std::string& openlink) {
  ovsdk::OvWxPageInfo info;
  info.openlink = openlink;
  ovsdk::OvSDK::ShowWxPage(info);
}

void SDKInterface::OpenVideoLive() { ovsdk::OvSDK::OpenVideoLive(); }
void SDKInterface::CloseVideoLive() { ovsdk::OvSDK::CloseVideoLive(); }
void SDKInterface::OpenRadioLive() { ovsdk::OvSDK::OpenRadioLive(); }
void SDKInterface::CloseRadioLive() { ovsdk::OvSDK::CloseRadioLive(); }

// When the SDK gives no value, the caller gets an empty string, so an empty result has to be
// handled.
std::string SDKInterface::WriteBytesToFile(const std::string& fileName, const std::vector<uint8_t>& data) {
  return ovsdk::OvSDK::WriteBytesToFile(fileName, data).value_or("");
}

void SDKInterface::ScreenshotNotify(const std::vector<uint8_t>& data) { ovsdk::OvSDK::ScreenshotNotify(data); }

ovsdk::OvShortcutInfo SDKInterface::ParseShortcutInfo(const std::string& jsonData) {
  const OvJsonValue map = ParseObject(jsonData);
  ovsdk::OvShortcutInfo info;
  OptStrict(map, "id", info.id);
  OptStrict(map, "label", info.label);
  OptStrict(map, "target", info.target);
  OptStrict(map, "widgetProviderId", info.widgetProviderId);
  OptStrict(map, "icon", info.icon);
  OptStrict(map, "message", info.message);
  // Must be a text such as "1"; a bare 1 throws, unlike shareType in ParseShareInfo. Absence means
  // 2, and an explicit null throws.
  info.shortcutType =
      map.contains("shortcutType") ? NumberFromText<int32_t>(ReqStrict(map, "shortcutType"), "shortcutType") : 2;
  return info;
}

void SDKInterface::AddShortcut(const std::string& jsonData) { ovsdk::OvSDK::AddShortcut(ParseShortcutInfo(jsonData)); }

// All members are optional. Those such as drlevel and drctime stay texts here, so their content is
// not checked as numbers.
ovsdk::OvSubscribeInfo SDKInterface::ParseSubscribeInfo(const std::string& jsonData) {
  const OvJsonValue map = ParseObject(jsonData);
  ovsdk::OvSubscribeInfo info;
  OptStrict(map, "scene", info.scene);
  OptStrict(map, "dsid", info.dsid);
  OptStrict(map, "dsname", info.dsname);
  OptStrict(map, "drid", info.drid);
  OptStrict(map, "drname", info.drname);
  OptStrict(map, "drlevel", info.drlevel);
  OptStrict(map, "drctime", info.drctime);
  // An absent tmplIds leaves the record's field as built, while an empty list is assigned as an
  // empty list. An element that is not a string throws, and the error names the list, not the
  // position.
  if (map.contains("tmplIds")) {
    const OvJsonValue& ids = map.at("tmplIds");
    if (!ids.is_array()) throw OvJsonError(std::string("member \"tmplIds\" is a ") + ids.type_name() + ", not a list");
    std::vector<std::string> tmplIds;
    for (const OvJsonValue& id : ids) {
      std::optional<std::string> text = StrictText(id, "tmplIds");
      // The record's list holds texts only.
      if (!text) throw OvJsonError("member \"tmplIds\" holds a null");
      tmplIds.push_back(std::move(*text));
    }
    info.tmplIds = std::move(tmplIds);
  }
  return info;
}

// The switch is tested before parsing, so with the SDK off even malformed JSON is ignored and
// throws nothing. ShowSubscribe behaves the same way.
void SDKInterface::InitSubscribe(const std::string& jsonData) {
  if (UseSdk()) ovsdk::OvSDK::InitSubscribe(ParseSubscribeInfo(jsonData));
}

void SDKInterface::CheckUserSubscribe(const std::vector<std::string>& template_ids) {
  if (UseSdk()) ovsdk::OvSDK::CheckUserSubscribe(template_ids);
}

void SDKInterface::ShowSubscribe(const std::string& jsonData) {
  if (UseSdk()) ovsdk::OvSDK::ShowSubscribe(ParseSubscribeInfo(jsonData));
}

void SDKInterface::CheckIsAddedToMyMiniProgram() {
  if (UseSdk()) ovsdk::OvSDK::CheckIsAddedToMyMiniProgram();
}

void SDKInterface::CreateRewardedVideoAd(const std::string& info) { ovsdk::OvSDK::CreateRewardedVideoAd(info); }
// The overload without isMulti calls the SDK's own one-argument form, so no value for the flag is
// chosen here.
void SDKInterface::CreateRewardedVideoAd(const std::string& info, bool isMulti) {
  ovsdk::OvSDK::CreateRewardedVideoAd(info, isMulti);
}
void SDKInterface::ShowRewardedVideoAd(const std::string& info) { ovsdk::OvSDK::ShowRewardedVideoAd(info); }
void SDKInterface::CreateInterstitialAd(const std::string& info) { ovsdk::OvSDK::CreateInterstitialAd(info); }
void SDKInterface::ShowInterstitialAd(const std::string& info) { ovsdk::OvSDK::ShowInterstitialAd(info); }
ovsdk::OvNavigationInfo SDKInterface::ParseNavigationInfo(const std::string& jsonData) {
  const OvJsonValue map = ParseObject(jsonData);
  ovsdk::OvNavigationInfo info;
  OptStrict(map, "appName", info.appName);
  OptStrict(map, "path", info.path);
  OptStrict(map, "extras", info.extras);
  // Read through a local because the record holds a yes/no value while the JSON holds a text. Only
  // "1" gives true; an absent member, a null or a text such as "true" gives false, and a bare 1 or
  // a JSON boolean throws.
  std::optional<std::string> openLog;
  OptStrict(map, "isOpenLog", openLog);
  info.isOpenLog = openLog == "1";
  return info;
}

void SDKInterface::Navigation(const std::string& jsonData) { ovsdk::OvSDK::Navigation(ParseNavigationInfo(jsonData)); }
void SDKInterface::OpenBusinessView(const std::string& info) { ovsdk::OvSDK::OpenBusinessView(info); }
void SDKInterface::GetCpParams(const std::string& pid, const std::string& gid) { ovsdk::OvSDK::GetCpParams(pid, gid); }
// Both members are optional, and nothing here checks that an appId was given before the record
// goes to the SDK.
ovsdk::OvMiniProgramInfo SDKInterface::ParseMiniProgramInfo(const std::string& jsonData) {
  const OvJsonValue map = ParseObject(jsonData);
  ovsdk::OvMiniProgramInfo info;
  OptStrict(map, "appId", info.appId);
  OptStrict(map, "path", info.path);
  return info;
}

void SDKInterface::NavigateToMiniProgram(const std::string& jsonData) {
  ovsdk::OvSDK::NavigateToMiniProgram(ParseMiniProgramInfo(jsonData));
}

}  // namespace tevo
