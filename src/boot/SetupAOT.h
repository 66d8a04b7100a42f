#pragma once
// Fixed values of the build: the launcher state ids, download speed values, and the addresses of
// the CDN list per target (on the configuration host named by the build setting "configHost",
// for example "https://config.example.com").

#include <cstdint>
#include <string>

namespace tevo {

class SetupAOT {
 public:
  static constexpr int32_t stateResUpdate = 1;  // the resource-update state
  static constexpr int32_t stateGame = 2;       // the game state (code loading)
  static constexpr int32_t ignoreDownLoadIndex = 999999;    // for the game code
  static constexpr int32_t defaultDownLoadSpeed = 5000;     // speed value for downloading every group
  static constexpr int32_t maxDownLoadSpeed = 50000;        // for the game code

  // The CDN list of the Android build (the one this layer requests), iOS and web builds.
  static std::string urlAndroid() { return ConfigHost() + "/config/android4/varnek_urls.txt"; }
  static std::string urlIos() { return ConfigHost() + "/config/ios/varnek_urls.txt"; }
  static std::string urlWebgl() { return ConfigHost() + "/config/webgl4/varnek_urls.txt"; }

 private:
  static std::string ConfigHost();
};

}  // namespace tevo
