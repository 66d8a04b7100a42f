#pragma once
// One share request for the native SDK. `roleLevel` is a text here, unlike in OvRoleInfo; `query` is any JSON value.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvSharePlatform.h"
#include "sdk/ovsdk/OvShareType.h"

namespace ovsdk {

struct OvShareInfo {
  OvShareType shareType{};
  OvSharePlatform sharePlatform{};
  std::optional<std::string> title;
  std::optional<std::string> describe;
  std::optional<std::string> url;
  std::optional<std::string> thumbLocalPath;   // path of a local thumbnail
  std::optional<std::string> imageLocalPath;   // path of a local image
  std::optional<std::string> wxAppId;          // WeChat app id
  std::optional<std::string> wxUniversalLink;  // WeChat universal link
  std::optional<std::string> qqAppId;          // QQ app id
  std::optional<std::string> qqUniversalLink;  // QQ universal link
  std::optional<std::string> serverId;
  std::optional<std::string> serverName;
  std::optional<std::string> roleId;
  std::optional<std::string> roleLevel;
  std::optional<std::string> gameScene;
  std::optional<std::string> packageName;
  OvJsonValue query;  // any JSON value

  static constexpr auto Fields() {
    return std::make_tuple(
        OvField{"shareType", &OvShareInfo::shareType}, OvField{"sharePlatform", &OvShareInfo::sharePlatform},
        OvField{"title", &OvShareInfo::title}, OvField{"describe", &OvShareInfo::describe},
        OvField{"url", &OvShareInfo::url}, OvField{"thumbLocalPath", &OvShareInfo::thumbLocalPath},
        OvField{"imageLocalPath", &OvShareInfo::imageLocalPath}, OvField{"wxAppId", &OvShareInfo::wxAppId},
        OvField{"wxUniversalLink", &OvShareInfo::wxUniversalLink}, OvField{"qqAppId", &OvShareInfo::qqAppId},
        OvField{"qqUniversalLink", &OvShareInfo::qqUniversalLink}, OvField{"serverId", &OvShareInfo::serverId},
        OvField{"serverName", &OvShareInfo::serverName}, OvField{"roleId", &OvShareInfo::roleId},
        OvField{"roleLevel", &OvShareInfo::roleLevel}, OvField{"gameScene", &OvShareInfo::gameScene},
        OvField{"packageName", &OvShareInfo::packageName}, OvField{"query", &OvShareInfo::query});
  }
};

}  // namespace ovsdk
