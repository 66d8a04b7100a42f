/*
 * Keeps five optional texts and names them in Fields(), the one list that both the JSON writer and
 * reader of OvJson.h walk.
 */
#pragma once
// The role an advert reward goes to.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct AdRewardInfo {
  // An unset text is written as null while one set to "" is written as "", so the two stay
  // distinct.
  std::optional<std::string> roleId;
  std::optional<std::string> roleName;
  std::optional<std::string> serverId;
  std::optional<std::string> serverName;
  std::optional<std::string> advertise_id;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"roleId", &AdRewardInfo::roleId}, OvField{"roleName", &AdRewardInfo::roleName},
                           OvField{"serverId", &AdRewardInfo::serverId},
                           OvField{"serverName", &AdRewardInfo::serverName},
                           OvField{"advertise_id", &AdRewardInfo::advertise_id});
  }
};

}  // namespace ovsdk
