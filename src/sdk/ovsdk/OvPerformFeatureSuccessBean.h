#pragma once
// A platform feature that ran: its type and its result data.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvPerformFeatureSuccessBean {
  std::optional<std::string> type;
  std::optional<std::string> data;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"type", &OvPerformFeatureSuccessBean::type},
                           OvField{"data", &OvPerformFeatureSuccessBean::data});
  }
};

}  // namespace ovsdk
