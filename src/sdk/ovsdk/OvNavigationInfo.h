/*
 * Holds one navigation request as three optional texts and a flag, and pairs each member with its
 * name in Fields(), so that code working on records in general can walk them in order.
 */
#pragma once
// A navigation request (not forwarded by the Android client).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvNavigationInfo {
  std::optional<std::string> appName;
  std::optional<std::string> path;
  std::optional<std::string> extras;
  bool isOpenLog{};

  // A member missing from this tuple stays invisible to code that walks the list, so a new member
  // needs its own entry.
  static constexpr auto Fields() {
    return std::make_tuple(OvField{"appName", &OvNavigationInfo::appName}, OvField{"path", &OvNavigationInfo::path},
                           OvField{"extras", &OvNavigationInfo::extras},
                           OvField{"isOpenLog", &OvNavigationInfo::isOpenLog});
  }
};

}  // namespace ovsdk
