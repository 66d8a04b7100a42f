#pragma once
// A change of the live video's voice switch.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvLiveVideoBean {
  std::optional<std::string> voiceEnable;

  static constexpr auto Fields() { return std::make_tuple(OvField{"voiceEnable", &OvLiveVideoBean::voiceEnable}); }
};

}  // namespace ovsdk
