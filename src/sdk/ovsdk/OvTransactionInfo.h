/*
 * Wraps a single optional transaction id, described by Fields.
 */
#pragma once
// One store transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvTransactionInfo {
  // The key's spelling ends in a capital "ID", and JSON keys are case-sensitive.
  std::optional<std::string> transactionID;

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"transactionID", &OvTransactionInfo::transactionID});
  }
};

}  // namespace ovsdk
