/*
 * Answers the facade on Android by calling named methods on the current activity, with the
 * engine's screen as the source of screen facts when the build has no publisher SDK. Both SDKCall
 * forms share one path: log, call, and on an exception log the error and go on. Ids and referer
 * change source at GlobalAOT::initSdk: the native side until it is set, the app configuration
 * afterwards.
 */
#include "sdk/SDKInterfaceAndroid.h"

#include "boot/GlobalAOT.h"
#include "boot/Logger.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Text.h"
#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvSDK.h"

namespace tevo {
namespace {

const engine::ScreenSettings& Screen() { return engine::Engine::Get().screen(); }

// A text of the native side as a 32-bit id; anything else is the caller's error.
int32_t ParseId(const std::string& text, std::string_view what) {
  const std::optional<int32_t> value = engine::ParseWhole<int32_t>(text);
  if (!value) throw ovsdk::OvJsonError(std::string(what) + " \"" + text + "\" is not a number");
  return *value;
}

}  // namespace

// The activity is looked up once, and each native call uses this handle; SDKCall checks it for
// null.
SDKInterfaceAndroid::SDKInterfaceAndroid()
    : jo(engine::NativeBridge::GetStatic(engine::kPlayerClass, engine::kCurrentActivityField)) {}

void SDKInterfaceAndroid::SDKCall(std::string_view method) {
  if (Logger::showLog()) Logger::Debug("2222222222222======== call sdk function : {0}", method);
  try {
    if (!jo) throw engine::NativeError("no current activity is published");
    jo->Call(method);
  } catch (const std::exception& e) {
    engine::Log::Error("native call " + std::string(method) + " failed: " + e.what());
  }
}

template <typename T>
T SDKInterfaceAndroid::SDKCall(std::string_view method) {
  if (Logger::showLog()) Logger::Debug("11111111111======== call sdk function : {0}", method);
  try {
    if (!jo) throw engine::NativeError("no current activity is published");
    // The return type picks the typed call at compile time; a type other than bool or int32_t
    // takes the string call.
    if constexpr (std::is_same_v<T, bool>) {
      return jo->CallBool(method);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return jo->CallInt(method);
    } else {
      return jo->CallString(method);
    }
  } catch (const std::exception& e) {
    engine::Log::Error("native call " + std::string(method) + " failed: " + e.what());
    // A failed call reads as false, 0 or an empty text, values a successful call may give too.
    return T{};
  }
}

int32_t SDKInterfaceAndroid::GetId(std::string_view nativeMethod, int32_t& cache, bool partner) {
  if (!UseSdk()) return 0;
  // The cache stays untouched here, so ConfigId can still fill it from the configuration once init
  // is done.
  if (!GlobalAOT::initSdk()) return ParseId(SDKCall<std::string>(nativeMethod), nativeMethod);
  return ConfigId(cache, partner);
}

int32_t SDKInterfaceAndroid::GetPid() { return GetId("getPartnerId", m_pid, true); }

int32_t SDKInterfaceAndroid::GetGid() { return GetId("getGameId", m_gid, false); }

std::string SDKInterfaceAndroid::GetRefer() {
  if (!UseSdk()) return "";
  if (!GlobalAOT::initSdk()) return SDKCall<std::string>("getReferer");
  return ConfigRefer();
}

bool SDKInterfaceAndroid::Logout() {
  SDKInterface::Logout();
  return true;
}

void SDKInterfaceAndroid::SubmitGameData(const std::string& jsonData) {
  if (Logger::showLog()) Logger::Debug("========== SubmitGameData, data = {0}", jsonData);
  SDKInterface::SubmitGameData(jsonData);
}

bool SDKInterfaceAndroid::SDKExit() {
  if (!IsSupportExit()) return false;
  ovsdk::OvSDK::ShowExitDialog();
  return true;
}

bool SDKInterfaceAndroid::IsNotchScreen() {
  if (UseSdk()) return SDKCall<bool>("isNotchScreen");
  return IsNotchFromSafeArea();
}

float SDKInterfaceAndroid::GetNotchHeight() {
  if (UseSdk()) return static_cast<float>(SDKCall<int32_t>("getNotchHeight"));
  return NotchHeightFromSafeArea();
}

int32_t SDKInterfaceAndroid::GetDeviceOrientation() {
  if (!UseSdk()) return static_cast<int32_t>(Screen().orientation);
  const int32_t code = SDKCall<int32_t>("getDeviceOrientation");
  // 0 means undetermined and is also what a failed call yields, so both fall back to the engine's
  // reading; a 3 is returned as it is.
  return code == 0 ? Screen().deviceOrientation : code;
}

void SDKInterfaceAndroid::RestartApp() {
  if (UseSdk()) SDKCall("restartApp");
}

}  // namespace tevo
