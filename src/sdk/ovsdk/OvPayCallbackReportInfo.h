/*
 * Holds the values of one payment callback report, every one as optional text, and names them in
 * Fields() for code that walks a record without knowing its type.
 */
#pragma once
// A report of a payment callback.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvPayCallbackReportInfo {
  std::optional<std::string> doid;
  // The amount is text like the rest, so nothing here parses, rounds or range-checks it.
  std::optional<std::string> dmoney;
  std::optional<std::string> type;
  std::optional<std::string> productid;
  std::optional<std::string> dpt;
  std::optional<std::string> drid;
  std::optional<std::string> dsid;
  std::optional<std::string> drname;

  // Name and member pointer are written out separately, so renaming a member leaves the quoted
  // name as it was.
  static constexpr auto Fields() {
    return std::make_tuple(
        OvField{"doid", &OvPayCallbackReportInfo::doid}, OvField{"dmoney", &OvPayCallbackReportInfo::dmoney},
        OvField{"type", &OvPayCallbackReportInfo::type}, OvField{"productid", &OvPayCallbackReportInfo::productid},
        OvField{"dpt", &OvPayCallbackReportInfo::dpt}, OvField{"drid", &OvPayCallbackReportInfo::drid},
        OvField{"dsid", &OvPayCallbackReportInfo::dsid}, OvField{"drname", &OvPayCallbackReportInfo::drname});
  }
};

}  // namespace ovsdk
