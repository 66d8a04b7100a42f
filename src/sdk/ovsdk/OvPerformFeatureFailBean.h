#pragma once
// A platform feature that failed: the failure's code and message, and the feature's type.

#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvFailBean.h"
#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvPerformFeatureFailBean : OvFailBean {
  std::optional<std::string> type;

  OvPerformFeatureFailBean() = default;
  OvPerformFeatureFailBean(std::optional<std::string> code_, std::optional<std::string> msg_,
                           std::optional<std::string> type_)
      : OvFailBean{std::move(code_), std::move(msg_)}, type(std::move(type_)) {}

  static constexpr auto Fields() {
    return std::tuple_cat(OvFailBean::Fields(), std::make_tuple(OvField{"type", &OvPerformFeatureFailBean::type}));
  }
};

}  // namespace ovsdk
