/*
 * Wraps a list of OvDataTypeInfo records, which the OvJson.h codecs handle item by item.
 */
#pragma once
// A game-club data query.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/ovsdk/OvDataTypeInfo.h"
#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvGameClubInfo {
  // Unset is written as null, an empty list as [].
  std::optional<std::vector<OvDataTypeInfo>> dataTypeList;

  static constexpr auto Fields() { return std::make_tuple(OvField{"dataTypeList", &OvGameClubInfo::dataTypeList}); }
};

}  // namespace ovsdk
