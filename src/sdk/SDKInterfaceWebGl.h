#pragma once
// The facade's adapter for web builds: no ids of its own (0), the referer of the login, screen
// facts from the engine's screen. The operations a browser has no use for answer false and say so
// in the log; purchase reports are not sent.

#include <string>

#include "sdk/SDKInterface.h"

namespace tevo {

class SDKInterfaceWebGl : public SDKInterface {
 public:
  int32_t GetPid() override { return 0; }
  int32_t GetGid() override { return 0; }
  std::string GetRefer() override;
  bool Logout() override { return SDKInterface::Logout(); }
  bool ShowAccountCenter() override;
  void SubmitGameData(const std::string& jsonData) override;
  void PayCallbackReport(const std::string& jsonData) override;
  bool SDKExit() override;
  bool IsSupportExit() override;
  bool IsSupportAccountCenter() override;
  bool IsSupportLogout() override;
  bool IsNotchScreen() override { return IsNotchFromSafeArea(); }
  float GetNotchHeight() override { return NotchHeightFromSafeArea(); }
  int32_t GetDeviceOrientation() override;
  void RestartApp() override {}
};

}  // namespace tevo
