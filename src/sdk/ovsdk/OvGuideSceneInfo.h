#pragma once
// The role of a guide scene (not forwarded by the Android client).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvGuideSceneInfo {
  std::optional<std::string> drid;    // role id
  std::optional<std::string> drname;  // role name

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"drid", &OvGuideSceneInfo::drid}, OvField{"drname", &OvGuideSceneInfo::drname});
  }
};

}  // namespace ovsdk
