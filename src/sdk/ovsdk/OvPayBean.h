#pragma once
// A payment the native SDK completed: its own order id and the game's pass-through data.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvPayBean {
  std::optional<std::string> moid;
  std::optional<std::string> dext;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"moid", &OvPayBean::moid}, OvField{"dext", &OvPayBean::dext});
  }
};

}  // namespace ovsdk
