/*
 * Groups a scene, a list of template ids and several descriptive texts into one request, which
 * Fields exposes as key and member pairs.
 */
#pragma once
// A subscription request (not forwarded by the Android client).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvSubscribeInfo {
  std::optional<std::string> scene;
  // No list and an empty list are different states here.
  std::optional<std::vector<std::string>> tmplIds;  // template ids
  std::optional<std::string> dsid;
  std::optional<std::string> dsname;
  std::optional<std::string> drid;
  std::optional<std::string> drname;
  // A text like its neighbours, so a number must be converted before it is stored.
  std::optional<std::string> drlevel;
  std::optional<std::string> drctime;

  // Each key repeats its member's name exactly, so renaming one means deciding about the other.
  static constexpr auto Fields() {
    return std::make_tuple(OvField{"scene", &OvSubscribeInfo::scene}, OvField{"tmplIds", &OvSubscribeInfo::tmplIds},
                           OvField{"dsid", &OvSubscribeInfo::dsid}, OvField{"dsname", &OvSubscribeInfo::dsname},
                           OvField{"drid", &OvSubscribeInfo::drid}, OvField{"drname", &OvSubscribeInfo::drname},
                           OvField{"drlevel", &OvSubscribeInfo::drlevel},
                           OvField{"drctime", &OvSubscribeInfo::drctime});
  }
};

}  // namespace ovsdk
