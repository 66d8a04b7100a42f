#pragma once
// One role, for the role reports; `gameRoleSum` is -1 when not given.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvRoleInfo {
  std::optional<std::string> serverId;
  std::optional<std::string> serverName;
  std::optional<std::string> roleId;
  std::optional<std::string> roleName;
  int32_t roleLevel{};
  int32_t vipLevel{};
  std::optional<std::string> partyName;
  int64_t roleCreateTime{};   // supplied by the game
  int64_t roleUpgradeTime{};  // time of the last level change, supplied by the game
  int64_t serverTime{};       // seconds since 1970-01-01 UTC
  std::optional<std::string> userBalance;
  std::optional<std::string> productId;
  std::optional<std::string> roleBalance;
  int32_t gameRoleSum = -1;  // number of roles, -1 when not given
  int64_t power{};           // combat power
  std::optional<std::string> levelValue;
  std::optional<std::string> itemType;
  std::optional<std::string> itemId;

  static constexpr auto Fields() {
    return std::make_tuple(
        OvField{"serverId", &OvRoleInfo::serverId}, OvField{"serverName", &OvRoleInfo::serverName},
        OvField{"roleId", &OvRoleInfo::roleId}, OvField{"roleName", &OvRoleInfo::roleName},
        OvField{"roleLevel", &OvRoleInfo::roleLevel}, OvField{"vipLevel", &OvRoleInfo::vipLevel},
        OvField{"partyName", &OvRoleInfo::partyName}, OvField{"roleCreateTime", &OvRoleInfo::roleCreateTime},
        OvField{"roleUpgradeTime", &OvRoleInfo::roleUpgradeTime}, OvField{"serverTime", &OvRoleInfo::serverTime},
        OvField{"userBalance", &OvRoleInfo::userBalance}, OvField{"productId", &OvRoleInfo::productId},
        OvField{"roleBalance", &OvRoleInfo::roleBalance}, OvField{"gameRoleSum", &OvRoleInfo::gameRoleSum},
        OvField{"power", &OvRoleInfo::power}, OvField{"levelValue", &OvRoleInfo::levelValue},
        OvField{"itemType", &OvRoleInfo::itemType}, OvField{"itemId", &OvRoleInfo::itemId});
  }
};

}  // namespace ovsdk
