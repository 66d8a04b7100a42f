#pragma once
// One data type of a game-club query.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvDataTypeInfo {
  int32_t type{};

  static constexpr auto Fields() { return std::make_tuple(OvField{"type", &OvDataTypeInfo::type}); }
};

}  // namespace ovsdk
