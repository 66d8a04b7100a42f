/*
 * Collects the role, order, product and outcome of one purchase in a flat record whose Fields list
 * pairs each member with its key.
 */
#pragma once
// A purchase report, sent as the data of the feature "reportPurchaseData".

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct ReportPurchaseInfo {
  std::optional<std::string> roleId;
  std::optional<std::string> roleName;
  std::optional<std::string> serverId;
  std::optional<std::string> orderId;
  std::optional<std::string> productId;
  std::optional<std::string> productName;
  // The numeric members start at 0 and cannot be absent, so an unset amount looks the same as a
  // real 0.
  int32_t amount{};
  // At most 2147483647, which is why a current Unix time in milliseconds would not fit.
  int32_t time{};  // server clock seconds
  std::optional<std::string> type;
  int32_t result{};
  // A text, although the amount above is a number.
  std::optional<std::string> count;
  std::optional<std::string> moid;  // the SDK's order id

  static constexpr auto Fields() {
    return std::make_tuple(
        OvField{"roleId", &ReportPurchaseInfo::roleId}, OvField{"roleName", &ReportPurchaseInfo::roleName},
        OvField{"serverId", &ReportPurchaseInfo::serverId}, OvField{"orderId", &ReportPurchaseInfo::orderId},
        OvField{"productId", &ReportPurchaseInfo::productId}, OvField{"productName", &ReportPurchaseInfo::productName},
        OvField{"amount", &ReportPurchaseInfo::amount}, OvField{"time", &ReportPurchaseInfo::time},
        OvField{"type", &ReportPurchaseInfo::type}, OvField{"result", &ReportPurchaseInfo::result},
        OvField{"count", &ReportPurchaseInfo::count}, OvField{"moid", &ReportPurchaseInfo::moid});
  }
};

}  // namespace ovsdk
