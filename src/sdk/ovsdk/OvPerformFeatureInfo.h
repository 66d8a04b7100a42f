#pragma once
// A platform feature request with its data as text, offered to game code, and the feature type
// names it carries (all of OvPerformFeatureType's but the advert reward).

#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvPerformFeatureInfo {
  std::optional<std::string> type;
  std::optional<std::string> data;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"type", &OvPerformFeatureInfo::type}, OvField{"data", &OvPerformFeatureInfo::data});
  }

  static inline const std::string TYPE_SHOW_TRANSPARENT_WEB_DIALOG = "showTransparentWebDialog";
  static inline const std::string TYPE_RESTART = "restart";
  static inline const std::string TYPE_SHARE = "share";
  static inline const std::string TYPE_SHOW_GAME_BEHAVIOR = "gameBehavior";
  static inline const std::string TYPE_QUERY_BIND_ACCOUNTS_INFO = "remote_1";
  static inline const std::string TYPE_REPORT_PURCHASEDATA = "reportPurchaseData";
  static inline const std::string TYPE_SCAN_LOGIN = "scan_login";
  static inline const std::string TYPE_SUPPORT_SCAN_LOGIN = "support_scan_login";
};

}  // namespace ovsdk
