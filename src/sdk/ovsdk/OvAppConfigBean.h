#pragma once
// The app configuration the native SDK answers "getAppConfig" with; each text is "" unless given.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvAppConfigBean {
  std::optional<std::string> gameId = "";
  std::optional<std::string> partnerId = "";
  std::optional<std::string> refer = "";

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"gameId", &OvAppConfigBean::gameId},
                           OvField{"partnerId", &OvAppConfigBean::partnerId},
                           OvField{"refer", &OvAppConfigBean::refer});
  }
};

}  // namespace ovsdk
