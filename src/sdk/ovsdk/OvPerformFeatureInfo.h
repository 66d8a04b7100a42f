#pragma once
// A platform feature request with its data as text, offered to game code, and the feature type
// names it carries (all of OvPerformFeatureType's but the advert reward).

#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvPerformFeatureType.h"

namespace ovsdk {

struct OvPerformFeatureInfo {
  std::optional<std::string> type;
  std::optional<std::string> data;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"type", &OvPerformFeatureInfo::type}, OvField{"data", &OvPerformFeatureInfo::data});
  }

  // The same names as OvPerformFeatureType's, which holds them.
  static inline const std::string& TYPE_SHOW_TRANSPARENT_WEB_DIALOG =
      OvPerformFeatureType::TYPE_SHOW_TRANSPARENT_WEB_DIALOG;
  static inline const std::string& TYPE_RESTART = OvPerformFeatureType::TYPE_RESTART;
  static inline const std::string& TYPE_SHARE = OvPerformFeatureType::TYPE_SHARE;
  static inline const std::string& TYPE_SHOW_GAME_BEHAVIOR = OvPerformFeatureType::TYPE_SHOW_GAME_BEHAVIOR;
  static inline const std::string& TYPE_QUERY_BIND_ACCOUNTS_INFO = OvPerformFeatureType::TYPE_QUERY_BIND_ACCOUNTS_INFO;
  static inline const std::string& TYPE_REPORT_PURCHASEDATA = OvPerformFeatureType::TYPE_REPORT_PURCHASEDATA;
  static inline const std::string& TYPE_SCAN_LOGIN = OvPerformFeatureType::TYPE_SCAN_LOGIN;
  static inline const std::string& TYPE_SUPPORT_SCAN_LOGIN = OvPerformFeatureType::TYPE_SUPPORT_SCAN_LOGIN;
};

}  // namespace ovsdk
