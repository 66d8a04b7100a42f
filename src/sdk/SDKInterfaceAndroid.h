#pragma once
// The facade's adapter for Android: ids and screen facts from the publisher's native SDK, reached
// through the app's current activity that the engine's player class publishes. Native calls never
// raise to the caller: a failed call is logged and yields its type's default.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/NativeBridge.h"
#include "sdk/SDKInterface.h"

namespace tevo {

class SDKInterfaceAndroid : public SDKInterface {
 public:
  SDKInterfaceAndroid();

  int32_t GetPid() override;
  int32_t GetGid() override;
  std::string GetRefer() override;
  bool Logout() override;
  bool ShowAccountCenter() override { return false; }
  void SubmitGameData(const std::string& jsonData) override;
  bool SDKExit() override;
  bool IsSupportExit() override { return true; }
  bool IsSupportAccountCenter() override { return false; }
  bool IsSupportLogout() override { return true; }
  bool IsNotchScreen() override;
  float GetNotchHeight() override;
  int32_t GetDeviceOrientation() override;
  void RestartApp() override;

 private:
  // The id from the native side before init (not cached), from the app configuration after it.
  int32_t GetId(std::string_view nativeMethod, int32_t& cache, bool partner);
  void SDKCall(std::string_view method);
  template <typename T>
  T SDKCall(std::string_view method);

  std::shared_ptr<engine::NativeObject> jo;
};

}  // namespace tevo
