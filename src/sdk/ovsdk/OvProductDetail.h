#pragma once
// One product of the store, as a product-details query returns it by product id.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvProductDetail {
  std::optional<std::string> productId;
  std::optional<std::string> name;
  std::optional<std::string> desc;
  std::optional<std::string> priceNumber;
  std::optional<std::string> currency;
  std::optional<std::string> priceStr;

  static constexpr auto Fields() {
    return std::make_tuple(
        OvField{"productId", &OvProductDetail::productId}, OvField{"name", &OvProductDetail::name},
        OvField{"desc", &OvProductDetail::desc}, OvField{"priceNumber", &OvProductDetail::priceNumber},
        OvField{"currency", &OvProductDetail::currency}, OvField{"priceStr", &OvProductDetail::priceStr});
  }
};

}  // namespace ovsdk
