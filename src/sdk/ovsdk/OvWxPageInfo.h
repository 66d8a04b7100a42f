#pragma once
// A WeChat page to show (not forwarded by the Android client).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvWxPageInfo {
  std::optional<std::string> openlink;

  static constexpr auto Fields() { return std::make_tuple(OvField{"openlink", &OvWxPageInfo::openlink}); }
};

}  // namespace ovsdk
