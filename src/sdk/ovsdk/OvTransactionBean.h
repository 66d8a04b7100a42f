#pragma once
// The answer to a fetch of all transactions. It has no fields: whatever the text holds is dropped.

#include <tuple>

namespace ovsdk {

struct OvTransactionBean {
  static constexpr auto Fields() { return std::tuple<>(); }
};

}  // namespace ovsdk
