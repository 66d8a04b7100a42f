#pragma once
// Settings of the media-attribution SDK, passed through to the native SDK at init.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvMediaSDKInfo {
  int32_t userActionSetId{};
  std::optional<std::string> secretKey;
  std::optional<std::string> appid;
  int32_t backFlowDay{};

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"userActionSetId", &OvMediaSDKInfo::userActionSetId},
                           OvField{"secretKey", &OvMediaSDKInfo::secretKey}, OvField{"appid", &OvMediaSDKInfo::appid},
                           OvField{"backFlowDay", &OvMediaSDKInfo::backFlowDay});
  }
};

}  // namespace ovsdk
