#pragma once
// The address of the age-rating icon.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvAgeAppropriateIconBean {
  std::optional<std::string> iconUrl = "";

  static constexpr auto Fields() { return std::make_tuple(OvField{"iconUrl", &OvAgeAppropriateIconBean::iconUrl}); }
};

}  // namespace ovsdk
