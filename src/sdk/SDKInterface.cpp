#include "sdk/SDKInterface.h"

#include <chrono>
#include <charconv>
#include <optional>

#include "sdk/ovsdk/OvGuideSceneInfo.h"
#include "sdk/ovsdk/OvPayInfo.h"
#include "sdk/ovsdk/OvSDK.h"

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
    role.serverTime = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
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

}  // namespace tevo
