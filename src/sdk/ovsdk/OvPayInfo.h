/*
 * Gathers all the values of one payment order into a plain record and lists them in Fields() for
 * code that walks records generically. The texts are optional, so absent and empty stay different,
 * while the numbers start at 0 and cannot show that they were never set. No rule between the
 * values is checked here; whoever fills the record must keep them consistent.
 */
#pragma once
// One payment order for the native SDK. `radio` is the exchange ratio of game currency to money.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvPayInfo {
  std::optional<std::string> orderId;
  std::optional<std::string> productName;
  std::optional<std::string> serverId;
  std::optional<std::string> serverName;
  std::optional<std::string> roleId;
  std::optional<std::string> roleName;
  int32_t roleLevel{};
  // A double, so an amount such as 0.1 is held as the nearest binary value. Together with `radio`
  // it gives the game currency bought: money 6 at radio 10 stands for 60.
  double money{};
  int32_t radio{};                    // game currency per unit of money
  std::optional<std::string> extend;  // the game's pass-through data
  std::optional<std::string> gameCurrencyName;
  int32_t vipLevel{};
  std::optional<std::string> partyName;
  std::optional<std::string> productDesc;
  std::optional<std::string> productId;
  std::optional<std::string> moneyCurrencyName;
  std::optional<std::string> orderTime;
  std::optional<std::string> orderSignature;

  // The tuple follows the declaration order and has one entry for each of the members; keep both
  // in step when adding one.
  static constexpr auto Fields() {
    return std::make_tuple(
        OvField{"orderId", &OvPayInfo::orderId}, OvField{"productName", &OvPayInfo::productName},
        OvField{"serverId", &OvPayInfo::serverId}, OvField{"serverName", &OvPayInfo::serverName},
        OvField{"roleId", &OvPayInfo::roleId}, OvField{"roleName", &OvPayInfo::roleName},
        OvField{"roleLevel", &OvPayInfo::roleLevel}, OvField{"money", &OvPayInfo::money},
        OvField{"radio", &OvPayInfo::radio}, OvField{"extend", &OvPayInfo::extend},
        OvField{"gameCurrencyName", &OvPayInfo::gameCurrencyName}, OvField{"vipLevel", &OvPayInfo::vipLevel},
        OvField{"partyName", &OvPayInfo::partyName}, OvField{"productDesc", &OvPayInfo::productDesc},
        OvField{"productId", &OvPayInfo::productId}, OvField{"moneyCurrencyName", &OvPayInfo::moneyCurrencyName},
        OvField{"orderTime", &OvPayInfo::orderTime}, OvField{"orderSignature", &OvPayInfo::orderSignature});
  }
};

}  // namespace ovsdk
