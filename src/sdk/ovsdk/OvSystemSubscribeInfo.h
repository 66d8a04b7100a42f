/*
 * Pairs a scene with a list of message types, both optional, for code that walks Fields.
 */
#pragma once
// A request to subscribe to system messages.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvSystemSubscribeInfo {
  std::optional<std::string> scene;
  // An absent list is distinct from a present one without elements.
  std::optional<std::vector<std::string>> msgTypeList;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"scene", &OvSystemSubscribeInfo::scene},
                           OvField{"msgTypeList", &OvSystemSubscribeInfo::msgTypeList});
  }
};

}  // namespace ovsdk
