#pragma once
// A user of the publisher's platform.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvUserInfo {
  std::optional<std::string> userId;
  std::optional<std::string> loginType;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"userId", &OvUserInfo::userId}, OvField{"loginType", &OvUserInfo::loginType});
  }
};

}  // namespace ovsdk
