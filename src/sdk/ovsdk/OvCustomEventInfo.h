/*
 * Carries two texts and a free-form parameter map, listed in Fields() for the OvJson.h codecs.
 */
#pragma once
// A custom event with its parameters.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvCustomEventInfo {
  std::optional<std::string> eventName;
  std::optional<std::string> eventDescribe;
  // Values may be any JSON kind, nested trees included; keys are written in sorted order, not
  // insertion order.
  std::optional<std::map<std::string, OvJsonValue>> eventParams;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"eventName", &OvCustomEventInfo::eventName},
                           OvField{"eventDescribe", &OvCustomEventInfo::eventDescribe},
                           OvField{"eventParams", &OvCustomEventInfo::eventParams});
  }
};

}  // namespace ovsdk
