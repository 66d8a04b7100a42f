#pragma once
// A mini program to open (not forwarded by the Android client).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvMiniProgramInfo {
  std::optional<std::string> appId;
  std::optional<std::string> path;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"appId", &OvMiniProgramInfo::appId}, OvField{"path", &OvMiniProgramInfo::path});
  }
};

}  // namespace ovsdk
