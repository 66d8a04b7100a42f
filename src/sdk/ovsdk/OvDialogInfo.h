#pragma once
// The ids a dialog of the publisher is shown for.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvDialogInfo {
  std::optional<std::string> pid;
  std::optional<std::string> gid;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"pid", &OvDialogInfo::pid}, OvField{"gid", &OvDialogInfo::gid});
  }
};

}  // namespace ovsdk
