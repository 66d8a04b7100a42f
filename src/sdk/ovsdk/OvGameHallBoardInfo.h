#pragma once
// A board of the game hall.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvGameHallBoardInfo {
  int32_t boardId{};

  static constexpr auto Fields() { return std::make_tuple(OvField{"boardId", &OvGameHallBoardInfo::boardId}); }
};

}  // namespace ovsdk
