/*
 * Pairs an optional id text with a flag and lists both for the OvJson.h codecs.
 */
#pragma once
// An app-store review request.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvAppReviewInfo {
  std::optional<std::string> appleId;
  // Not optional: written as false unless set.
  bool inApp{};

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"appleId", &OvAppReviewInfo::appleId}, OvField{"inApp", &OvAppReviewInfo::inApp});
  }
};

}  // namespace ovsdk
