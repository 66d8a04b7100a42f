#pragma once
// The login record that the native SDK delivers on a login or an account change.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvLoginBean {
  std::optional<std::string> token;
  std::optional<std::string> openid;
  std::optional<std::string> userData;
  std::optional<std::string> refer;
  OvJsonValue paramsData;  // the parsed JSON object, kept as a JSON tree

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"token", &OvLoginBean::token}, OvField{"openid", &OvLoginBean::openid},
                           OvField{"userData", &OvLoginBean::userData}, OvField{"refer", &OvLoginBean::refer},
                           OvField{"paramsData", &OvLoginBean::paramsData});
  }
};

}  // namespace ovsdk
