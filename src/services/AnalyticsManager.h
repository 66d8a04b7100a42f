#pragma once
// The layer's analytics: a static wrapper around the analytics SDK. It starts the SDK with the
// build's project settings, fixes the device and account identities, attaches the public
// attributes (partner id, game id, referer, user account) to every event, and reports the launch
// as a sequence of "launch_process" events, one per step of the start-up, each flushed at once.
// It also passes the game code's own events to the SDK.
//
// Everything is off when the build does not use the publisher SDK (`GameSetup.useSdk` false):
// then no operation reaches the SDK, except that `GetDeviceId` answers with the engine's device
// identifier and `SetUserAccountId` still stores the id. Main thread only.
//
// Property order of a launch event: "launch_time", "random_id", "step_type", "ext_string", then
// each public attribute and then each extra whose key is not present yet; the launch keys and
// the public attributes are never overridden. In `Track` the caller's keys win.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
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
  // The SDK facade's values that the public attributes carry: by default the facade's own
  // GetPid, GetGid and GetRefer; a test may put its own getters in their place.
  struct FacadeValues {
    std::function<int32_t()> GetPid;
    std::function<int32_t()> GetGid;
    std::function<std::string()> GetRefer;
  };
  static void set_facadeValues(FacadeValues values) { ms_facade = std::move(values); }

  // Starts the SDK (launch identity, project settings, clock calibration, logging off, log out,
  // distinct id, automatic events) and reports TypeStart. Called once by the boot sequence.
  static void Init();
  static void SetDistinctId();
  // With the SDK: its device id, fetched once and kept. Without it: the engine's device id.
  static std::string GetDeviceId();
  // A new map on every call; empty without the SDK.
  static nlohmann::ordered_json GetPublicAttrs();
  // The SDK's preset properties with the public attributes added, as JSON text; "{}" without
  // the SDK.
  static std::string GetPresetProperties();
  // An empty id logs the SDK out, any other logs it in.
  static void SetAccountId(const std::optional<std::string>& accountId);
  static void SetUserAccountId(const std::string& userId) { mUserAccountId = userId; }
  static const std::string& userRoleId() { return mAccountId; }

  // One launch event, flushed at once; `json` (an object, or null for none) adds extra keys that
  // are not taken yet (none when it nests deeper than an event may, with an error on the log). A
  // missing extra text goes out as null under "ext_string".
  static void TrackLaunchProcessByData(int32_t step_type, const std::optional<std::string>& ext_string,
                                       const nlohmann::ordered_json& json = nullptr);
  static void TrackLaunchProcess(LaunchProcessStepType step_type, const std::optional<std::string>& ext_string) {
    TrackLaunchProcessByData(static_cast<int32_t>(step_type), ext_string);
  }
  static void TrackLaunchProcess(int32_t step_type, const std::optional<std::string>& ext_string) {
    TrackLaunchProcessByData(step_type, ext_string);
  }
  // One event named by the map's "eventType", which is taken out of the map (changed in place);
  // the public attributes fill in the keys the map does not have. Not flushed. Nothing without a
  // map or without the SDK. Throws std::out_of_range when "eventType" is missing and
  // std::invalid_argument when it is not a text or the map nests deeper than an event may
  // (AnalyticsSdk::kMaxEventDepth); nothing is sent then.
  static void Track(nlohmann::ordered_json* map);

 private:
  static bool UseSdk();

  static inline int64_t mLaunchTime = 0;  // local ticks at Init
  static inline std::string mRandomId;
  static inline std::string mAccountId;
  static inline std::string mUserAccountId;
  static inline std::string mDeviceId;
  static inline FacadeValues ms_facade;
};

}  // namespace tevo
