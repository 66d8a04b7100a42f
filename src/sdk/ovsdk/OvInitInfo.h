#pragma once
// What the native SDK is initialised with: partner and game ids (decimal texts), the analytics project id, the SDK app
// key, the locale and the media SDK settings (null when not used).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvLocaleInfo.h"
#include "sdk/ovsdk/OvMediaSDKInfo.h"

namespace ovsdk {

struct OvInitInfo {
  std::optional<std::string> pid;         // partner id, decimal
  std::optional<std::string> tavriAppID;  // the analytics project id
  std::optional<std::string> gid;         // game id, decimal
  std::optional<std::string> appKey;      // the SDK app key
  std::optional<OvLocaleInfo> localInfo;
  std::optional<OvMediaSDKInfo> mediaSdk;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"pid", &OvInitInfo::pid}, OvField{"tavriAppID", &OvInitInfo::tavriAppID},
                           OvField{"gid", &OvInitInfo::gid}, OvField{"appKey", &OvInitInfo::appKey},
                           OvField{"localInfo", &OvInitInfo::localInfo}, OvField{"mediaSdk", &OvInitInfo::mediaSdk});
  }
};

}  // namespace ovsdk
