#pragma once
// The login record that the publisher SDK delivers on a login or an account change.

#include <nlohmann/json.hpp>
#include <string>

namespace ovsdk {

struct OvLoginBean {
  std::string token;
  std::string openid;
  std::string userData;
  std::string refer;
  nlohmann::ordered_json paramsData = nlohmann::ordered_json::object();  // kept as a JSON tree
};

}  // namespace ovsdk
