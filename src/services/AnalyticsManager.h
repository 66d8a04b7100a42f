#pragma once
// The layer's analytics: the launch reported as a sequence of "launch_process" events, one per
// step of the start-up, and events of the game code. Everything is off when the build does not
// use the publisher SDK.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tevo {

// Step codes of the launch that have a name; the start-up also sends codes without one (403 to
// 408 and 410).
enum class LaunchProcessStepType : int32_t {
  TypeStart = 1,                 // analytics started
  TypeQuit = 2,                  // the application quits
  TypeReqCdn = 400,              // the CDN list is requested
  TypeRetCdnSucc = 401,          // the CDN list arrived
  TypeRetCdnFail = 402,          // the first failed CDN list request of a launch
  TypeCheckResUpdate = 700,      // the CDN file list is being read
  TypeCheckResUpdateSucc = 701,  // the resource update finished
  TypeCheckResUpdateFail = 702,  // the update screen entered its network-error state
  TypeResUpdateProgress = 703,   // a download milestone was reached
};

class AnalyticsManager {
 public:
  // Starts the analytics SDK with the build's project settings and reports TypeStart.
  static void Init();
  // One launch event: "launch_time", "random_id", "step_type", "ext_string", then the extras
  // whose keys are not taken yet; flushed at once.
  static void TrackLaunchProcessByData(int32_t step_type, const std::string& ext_string,
                                       const nlohmann::ordered_json& json = nlohmann::ordered_json::object());
  static void TrackLaunchProcess(LaunchProcessStepType step_type, const std::string& ext_string) {
    TrackLaunchProcessByData(static_cast<int32_t>(step_type), ext_string);
  }

 private:
  static bool UseSdk();

  static inline int64_t mLaunchTime = 0;  // local ticks at Init
  static inline std::string mRandomId;
};

}  // namespace tevo
