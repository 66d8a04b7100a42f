#pragma once
// The facade's adapter for iOS: ids and referer from the SDK's app configuration (cached from the
// first answer), screen facts from the engine's screen. There is no exit dialog and no account
// centre on this platform.

#include <string>

#include "sdk/SDKInterface.h"

namespace tevo {

class SDKInterfaceIOS : public SDKInterface {
 public:
  int32_t GetPid() override;
  int32_t GetGid() override;
  std::string GetRefer() override;
  std::string GetBuildVersion() override { return ""; }
  bool Logout() override;
  bool ShowAccountCenter() override { return false; }
  void SubmitGameData(const std::string& jsonData) override;
  bool SDKExit() override;
  bool IsSupportExit() override { return false; }
  bool IsSupportAccountCenter() override { return false; }
  bool IsSupportLogout() override { return true; }
  bool IsNotchScreen() override { return IsNotchFromSafeArea(); }
  float GetNotchHeight() override { return NotchHeightFromSafeArea(); }
  int32_t GetDeviceOrientation() override;
  void RestartApp() override {}
};

}  // namespace tevo
