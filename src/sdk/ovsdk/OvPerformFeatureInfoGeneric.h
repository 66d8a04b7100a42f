#pragma once
// A platform feature request for "performFeature": the feature type (see OvPerformFeatureType)
// and its data of any record type, null when absent. Made only with both.

#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

template <class T>
struct OvPerformFeatureInfoGeneric {
  std::optional<std::string> type;
  std::optional<T> data;

  OvPerformFeatureInfoGeneric(std::optional<std::string> type_, std::optional<T> data_)
      : type(std::move(type_)), data(std::move(data_)) {}

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"type", &OvPerformFeatureInfoGeneric::type},
                           OvField{"data", &OvPerformFeatureInfoGeneric::data});
  }
};

}  // namespace ovsdk
