#pragma once
// A failure the native SDK reports: its code and message.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvFailBean {
  std::optional<std::string> code;
  std::optional<std::string> msg;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"code", &OvFailBean::code}, OvField{"msg", &OvFailBean::msg});
  }
};

}  // namespace ovsdk
