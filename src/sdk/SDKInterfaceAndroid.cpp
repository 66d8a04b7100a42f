#include "sdk/SDKInterfaceAndroid.h"

#include <charconv>

#include "boot/GlobalAOT.h"
#include "boot/Logger.h"
#include "config/GameSetup.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvSDK.h"

namespace tevo {
namespace {

bool UseSdk() { return GameSetup::instance() != nullptr && GameSetup::instance()->useSdk; }

const engine::ScreenSettings& Screen() { return engine::Engine::Get().screen(); }

// The screen height over the 720 pixels the layout is made for.
float GetRate() { return static_cast<float>(Screen().height) / 720.0f; }

// A text of the native side as a 32-bit id; anything else is the caller's error.
int32_t ParseId(const std::string& text, std::string_view what) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw ovsdk::OvJsonError(std::string(what) + " \"" + text + "\" is not a number");
  }
  return value;
}

// A text of the app configuration as an id; one that does not parse counts as 0.
int32_t ConfigId(const std::optional<std::string>& text) {
  int32_t value = 0;
  if (!text) return 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  return ec == std::errc() && end == text->data() + text->size() ? value : 0;
}

}  // namespace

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
    if constexpr (std::is_same_v<T, bool>) {
      return jo->CallBool(method);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return jo->CallInt(method);
    } else {
      return jo->CallString(method);
    }
  } catch (const std::exception& e) {
    engine::Log::Error("native call " + std::string(method) + " failed: " + e.what());
    return T{};
  }
}

int32_t SDKInterfaceAndroid::GetId(std::string_view nativeMethod, int32_t& cache, bool partner) {
  if (!UseSdk()) return 0;
  if (!GlobalAOT::initSdk()) return ParseId(SDKCall<std::string>(nativeMethod), nativeMethod);
  if (cache == defValue) {
    const auto config = ovsdk::OvSDK::GetAppConfig();
    // Without a configuration record the id stays unknown and is asked for again next time.
    if (!config) return 0;
    cache = ConfigId(partner ? config->partnerId : config->gameId);
  }
  return cache;
}

int32_t SDKInterfaceAndroid::GetPid() { return GetId("getPartnerId", m_pid, true); }

int32_t SDKInterfaceAndroid::GetGid() { return GetId("getGameId", m_gid, false); }

std::string SDKInterfaceAndroid::GetRefer() {
  if (!UseSdk()) return "";
  if (!GlobalAOT::initSdk()) return SDKCall<std::string>("getReferer");
  if (m_refer == defStr) {
    const auto config = ovsdk::OvSDK::GetAppConfig();
    if (!config) return "";
    m_refer = config->refer.value_or("");
  }
  return m_refer;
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
  const engine::SafeArea& area = Screen().safeArea;
  return area.x > 0 || area.y > 0;
}

float SDKInterfaceAndroid::GetNotchHeight() {
  if (UseSdk()) return static_cast<float>(SDKCall<int32_t>("getNotchHeight"));
  const engine::SafeArea& area = Screen().safeArea;
  return area.x > 0 ? area.x / GetRate() : 0.0f;
}

int32_t SDKInterfaceAndroid::GetDeviceOrientation() {
  if (!UseSdk()) return static_cast<int32_t>(Screen().orientation);
  const int32_t code = SDKCall<int32_t>("getDeviceOrientation");
  return code == 0 ? Screen().deviceOrientation : code;
}

void SDKInterfaceAndroid::RestartApp() {
  if (UseSdk()) SDKCall("restartApp");
}

}  // namespace tevo
