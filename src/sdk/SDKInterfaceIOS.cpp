#include "sdk/SDKInterfaceIOS.h"

#include "boot/Logger.h"
#include "engine/Engine.h"
#include "sdk/ovsdk/OvSDK.h"

namespace tevo {

// The app configuration is there as soon as the SDK is, so init is not waited for.
int32_t SDKInterfaceIOS::GetPid() { return UseSdk() ? ConfigId(m_pid, true) : 0; }

int32_t SDKInterfaceIOS::GetGid() { return UseSdk() ? ConfigId(m_gid, false) : 0; }

std::string SDKInterfaceIOS::GetRefer() { return UseSdk() ? ConfigRefer() : ""; }

bool SDKInterfaceIOS::Logout() {
  SDKInterface::Logout();
  return true;
}

void SDKInterfaceIOS::SubmitGameData(const std::string& jsonData) {
  if (Logger::showLog()) Logger::Debug("========== SubmitGameData, data = {0}", jsonData);
  SDKInterface::SubmitGameData(jsonData);
}

bool SDKInterfaceIOS::SDKExit() {
  if (!IsSupportExit()) return false;
  ovsdk::OvSDK::ShowExitDialog();
  return true;
}

int32_t SDKInterfaceIOS::GetDeviceOrientation() {
  return static_cast<int32_t>(engine::Engine::Get().screen().orientation);
}

}  // namespace tevo
