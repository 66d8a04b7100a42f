/*
 * Bundles an id, a name and a list of texts for the upload, each optional and listed in Fields.
 */
#pragma once
// An image upload to WeChat Moments.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvUploadImageToWechatMomentInfo {
  std::optional<std::string> legend_id;
  std::optional<std::string> legend_name;
  std::optional<std::vector<std::string>> cross_server_array;

  // These keys use underscores, unlike the camel-case keys of the neighbouring records; the
  // members are spelled the same way.
  static constexpr auto Fields() {
    return std::make_tuple(OvField{"legend_id", &OvUploadImageToWechatMomentInfo::legend_id},
                           OvField{"legend_name", &OvUploadImageToWechatMomentInfo::legend_name},
                           OvField{"cross_server_array", &OvUploadImageToWechatMomentInfo::cross_server_array});
  }
};

}  // namespace ovsdk
