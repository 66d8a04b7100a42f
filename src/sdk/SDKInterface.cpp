#include "sdk/SDKInterface.h"

#include <charconv>
#include <optional>

#include "sdk/ovsdk/OvGuideSceneInfo.h"
#include "sdk/ovsdk/OvPayInfo.h"
#include "sdk/ovsdk/OvSDK.h"
#include "sdk/ovsdk/OvWebUrlInfo.h"
#include "sdk/ovsdk/OvWxPageInfo.h"
#include "boot/Logger.h"
#include "config/GameSetup.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "sdk/SDKInterfaceAndroid.h"

namespace tevo {
namespace {

using ovsdk::OvJsonError;
using ovsdk::OvJsonValue;

const OvJsonValue& Required(const OvJsonValue& map, const char* name) {
  if (!map.is_object() || !map.contains(name)) throw OvJsonError(std::string("missing member \"") + name + "\"");
  return map.at(name);
}

// The member's value when it is a JSON string, otherwise null.
std::optional<std::string> TextOrNull(const OvJsonValue& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

template <typename T>
T NumberFromText(const std::optional<std::string>& text, const char* name) {
  if (!text) throw OvJsonError(std::string("member \"") + name + "\" is not a number text");
  T out{};
  const char* first = text->data();
  const char* last = first + text->size();
  if constexpr (std::is_floating_point_v<T>) {
    try {
      size_t used = 0;
      out = std::stod(*text, &used);
      if (used != text->size()) throw OvJsonError("bad number");
    } catch (const std::exception&) {
      throw OvJsonError(std::string("member \"") + name + "\" is not a number text");
    }
  } else {
    auto [end, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || end != last) throw OvJsonError(std::string("member \"") + name + "\" is not a number text");
  }
  return out;
}

std::optional<std::string> ReqText(const OvJsonValue& map, const char* name) { return TextOrNull(Required(map, name)); }

template <typename T>
T ReqNumber(const OvJsonValue& map, const char* name) {
  return NumberFromText<T>(ReqText(map, name), name);
}

template <typename T>
T OptNumber(const OvJsonValue& map, const char* name, T absent) {
  return map.contains(name) ? ReqNumber<T>(map, name) : absent;
}

std::optional<std::string> OptText(const OvJsonValue& map, const char* name, const char* absent) {
  return map.contains(name) ? ReqText(map, name) : std::optional<std::string>(absent);
}

}  // namespace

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
    role.serverTime = (engine::Time::UtcNowTicks() - engine::kUnixEpochTicks) / engine::kTicksPerSecond;
  }
  role.userBalance = OptText(map, "userBalance", "0");
  role.roleBalance = OptText(map, "roleBalance", "0");
  role.gameRoleSum = OptNumber<int32_t>(map, "gameRoleSum", -1);
  role.power = OptNumber<int64_t>(map, "power", 0);
  role.levelValue = OptText(map, "levelValue", "0");
  role.itemType = OptText(map, "itemType", "");
  role.itemId = OptText(map, "itemId", "");
  return role;
}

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
  pay.radio = ReqNumber<int32_t>(map, "dratio") * 10;
  pay.extend = ReqText(map, "dext");
  pay.vipLevel = OptNumber<int32_t>(map, "vip", 0);
  pay.partyName = OptText(map, "partyName", "");
  pay.gameCurrencyName = ReqText(map, "dcn");
  pay.productId = ReqText(map, "productid");
  ovsdk::OvSDK::Pay(pay);
}

SDKInterface& SDKInterface::instance() {
  if (!ms_instance) {
    const std::string platform = engine::Engine::Get().buildSettings().Get("sdkPlatform", "android");
    if (platform != "android") {
      engine::Log::Error("sdkPlatform \"" + platform + "\" has no SDK adapter; the Android adapter serves");
    }
    ms_instance = std::make_unique<SDKInterfaceAndroid>();
  }
  return *ms_instance;
}

void SDKInterface::ResetInstance() { ms_instance.reset(); }

void SDKInterface::Login() { ovsdk::OvSDK::Login(); }

bool SDKInterface::Logout() {
  Logger::Warning("Logout from SDKInterface");
  ovsdk::OvSDK::ChangeAccount();
  return true;
}

void SDKInterface::DataReport(const std::string&, const std::string&, const std::string&, const std::string&) {}
void SDKInterface::MediaReport(const std::string&) {}
void SDKInterface::DataReportCP(const std::string& dataJson) { ovsdk::OvSDK::DataReportCP(dataJson); }
void SDKInterface::PayCallbackReport(const std::string&) {}

bool SDKInterface::SDKExit() {
  ovsdk::OvSDK::ShowExitDialog();
  return true;
}

void SDKInterface::SetShare(const std::string&) {}
void SDKInterface::Share(const std::string&) {}
ovsdk::OvShareInfo SDKInterface::ParseShareInfo(const std::string&) { return {}; }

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

std::string SDKInterface::WriteBytesToFile(const std::string& fileName, const std::vector<uint8_t>& data) {
  return ovsdk::OvSDK::WriteBytesToFile(fileName, data).value_or("");
}

void SDKInterface::ScreenshotNotify(const std::vector<uint8_t>& data) { ovsdk::OvSDK::ScreenshotNotify(data); }

void SDKInterface::AddShortcut(const std::string&) {}
void SDKInterface::InitSubscribe(const std::string&) {}

void SDKInterface::CheckUserSubscribe(const std::vector<std::string>& template_ids) {
  if (GameSetup::instance() != nullptr && GameSetup::instance()->useSdk) ovsdk::OvSDK::CheckUserSubscribe(template_ids);
}

void SDKInterface::ShowSubscribe(const std::string&) {}

void SDKInterface::CheckIsAddedToMyMiniProgram() {
  if (GameSetup::instance() != nullptr && GameSetup::instance()->useSdk) ovsdk::OvSDK::CheckIsAddedToMyMiniProgram();
}

void SDKInterface::CreateRewardedVideoAd(const std::string& info) { ovsdk::OvSDK::CreateRewardedVideoAd(info); }
void SDKInterface::CreateRewardedVideoAd(const std::string& info, bool isMulti) {
  ovsdk::OvSDK::CreateRewardedVideoAd(info, isMulti);
}
void SDKInterface::ShowRewardedVideoAd(const std::string& info) { ovsdk::OvSDK::ShowRewardedVideoAd(info); }
void SDKInterface::CreateInterstitialAd(const std::string& info) { ovsdk::OvSDK::CreateInterstitialAd(info); }
void SDKInterface::ShowInterstitialAd(const std::string& info) { ovsdk::OvSDK::ShowInterstitialAd(info); }
void SDKInterface::Navigation(const std::string&) {}
void SDKInterface::OpenBusinessView(const std::string& info) { ovsdk::OvSDK::OpenBusinessView(info); }
void SDKInterface::GetCpParams(const std::string& pid, const std::string& gid) { ovsdk::OvSDK::GetCpParams(pid, gid); }
void SDKInterface::NavigateToMiniProgram(const std::string&) {}

}  // namespace tevo
