/*
 * Carries an image path and an entrance flag, paired with their keys by Fields.
 */
#pragma once
// A share-image menu to show.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvShareImageMenuInfo {
  std::optional<std::string> path;
  // False unless set; it has no absent state, unlike the path.
  bool needShowEntrance{};

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"path", &OvShareImageMenuInfo::path},
                           OvField{"needShowEntrance", &OvShareImageMenuInfo::needShowEntrance});
  }
};

}  // namespace ovsdk
