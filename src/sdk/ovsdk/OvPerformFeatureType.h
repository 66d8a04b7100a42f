/*
 * Defines the texts that tell one platform feature request from another. OvPerformFeatureInfo
 * binds references to eight of these nine strings, so they must remain objects with static
 * lifetime.
 */
#pragma once
// The feature type names of "performFeature" requests.

#include <string>

namespace ovsdk {

struct OvPerformFeatureType {
  static inline const std::string TYPE_SHOW_TRANSPARENT_WEB_DIALOG = "showTransparentWebDialog";
  static inline const std::string TYPE_RESTART = "restart";
  static inline const std::string TYPE_SHARE = "share";
  static inline const std::string TYPE_SHOW_GAME_BEHAVIOR = "gameBehavior";
  // The text is not derived from the constant's name, so a search for one does not find the other.
  static inline const std::string TYPE_QUERY_BIND_ACCOUNTS_INFO = "remote_1";
  static inline const std::string TYPE_REPORT_PURCHASEDATA = "reportPurchaseData";
  static inline const std::string TYPE_SHOW_AD_REWARD = "showAdReward";
  // Written with underscores, unlike the camel-case texts above; a comparison of the strings is
  // exact, so the spelling matters.
  static inline const std::string TYPE_SCAN_LOGIN = "scan_login";
  static inline const std::string TYPE_SUPPORT_SCAN_LOGIN = "support_scan_login";
};

}  // namespace ovsdk
