#pragma once
// A web page for the native SDK to open, with or without its tool bar.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvWebUrlInfo {
  std::optional<std::string> url;
  bool toolBar{};

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"url", &OvWebUrlInfo::url}, OvField{"toolBar", &OvWebUrlInfo::toolBar});
  }
};

}  // namespace ovsdk
