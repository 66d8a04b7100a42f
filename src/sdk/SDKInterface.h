#pragma once
// The one object through which game code and the start-up layer use the publisher's SDK. The game
// describes what it wants in small JSON texts; the facade parses them into the publisher records
// and calls the client through `OvSDK`. Device queries are left to the platform adapter, which
// `instance()` creates on first use: the build setting "sdkPlatform" names it ("android", the
// default, "ios" or "webgl"). Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvMiniProgramInfo.h"
#include "sdk/ovsdk/OvNavigationInfo.h"
#include "sdk/ovsdk/OvRoleInfo.h"
#include "sdk/ovsdk/OvShareInfo.h"
#include "sdk/ovsdk/OvShortcutInfo.h"
#include "sdk/ovsdk/OvSubscribeInfo.h"
#include "sdk/ovsdk/ReportPurchaseInfo.h"

namespace tevo {

class SDKInterface {
 public:
  virtual ~SDKInterface() = default;

  // The platform's adapter, created on first use.
  static SDKInterface& instance();
  // Drops the adapter and its init flag, so that the next `instance()` creates it anew from the
  // build settings (tests, and a host that starts a fresh engine in the same process).
  static void ResetInstance();

  static inline int32_t defValue = -999;
  static inline std::string defStr = "-999";

  // The SDK reported init success; written by the callback hub. There is one facade per process,
  // so the flag is kept with the class: the hub sets it without creating the adapter.
  static bool hasInit() { return ms_hasInit; }
  static void set_hasInit(bool value) { ms_hasInit = value; }

  virtual int32_t GetPid() = 0;
  virtual int32_t GetGid() = 0;
  virtual std::string GetRefer() = 0;
  virtual std::string GetBuildVersion() { return ""; }
  virtual void Login();
  virtual bool Logout();
  virtual bool ShowAccountCenter() = 0;
  virtual void SubmitGameData(const std::string& jsonData);
  virtual void DataReport(const std::string& eventName, const std::string& label, const std::string& jsonExtendParams,
                          const std::string& jsonRoleInfo);
  virtual void MediaReport(const std::string& jsonData);
  virtual void DataReportCP(const std::string& dataJson);
  virtual void PayCallbackReport(const std::string& jsonData);
  virtual bool SDKExit();
  virtual void Pay(const std::string& jsonData);
  virtual void SetShare(const std::string& jsonData);
  virtual void Share(const std::string& jsonData);
  virtual bool IsSupportExit() = 0;
  virtual bool IsSupportAccountCenter() = 0;
  virtual bool IsSupportLogout() = 0;
  virtual bool IsNotchScreen() = 0;
  virtual float GetNotchHeight() = 0;
  virtual void ShowAgreement();
  virtual void GetAgeAppropriateIcon();
  virtual void ShowAgeAppropriateDialog();
  virtual void ShowAuthResultCheckDialog();
  virtual void ShowGoodReview();
  virtual void PerformFeatureBBS();
  virtual void PerformFeatureVPlayer();
  virtual void OpenWebUrl(const std::string& url, bool toolBar);
  virtual void ShowWxPage(const std::string& openlink);
  // The device orientation: 0 undetermined, 1 portrait, 2 portrait upside down, 3 landscape left,
  // 4 landscape right, 5 face up, 6 face down.
  virtual int32_t GetDeviceOrientation() = 0;
  virtual void OpenVideoLive();
  virtual void CloseVideoLive();
  virtual void OpenRadioLive();
  virtual void CloseRadioLive();
  virtual std::string WriteBytesToFile(const std::string& fileName, const std::vector<uint8_t>& data);
  virtual void ScreenshotNotify(const std::vector<uint8_t>& data);
  virtual void RestartApp() {}
  virtual void AddShortcut(const std::string& jsonData);
  virtual void InitSubscribe(const std::string& jsonData);
  virtual void CheckUserSubscribe(const std::vector<std::string>& template_ids);
  virtual void ShowSubscribe(const std::string& jsonData);
  virtual void CheckIsAddedToMyMiniProgram();
  virtual void CreateRewardedVideoAd(const std::string& info);
  virtual void CreateRewardedVideoAd(const std::string& info, bool isMulti);
  virtual void ShowRewardedVideoAd(const std::string& info);
  virtual void CreateInterstitialAd(const std::string& info);
  virtual void ShowInterstitialAd(const std::string& info);
  virtual void Navigation(const std::string& jsonData);
  virtual void OpenBusinessView(const std::string& info);
  virtual void GetCpParams(const std::string& pid, const std::string& gid);
  virtual void NavigateToMiniProgram(const std::string& jsonData);

  // Builds a role record from an already parsed object; the text is not used.
  ovsdk::OvRoleInfo ParseRoleInfo(const std::string& jsonData, const ovsdk::OvJsonValue& map);
  ovsdk::OvShareInfo ParseShareInfo(const std::string& jsonData);

  // The records the operations of the same name send, built from the game's texts; they raise on
  // a bad text as the operations do. The client may not forward every one of them to the native
  // side, so these are also what shows what the game asked for.
  ovsdk::ReportPurchaseInfo ParsePurchaseReport(const std::string& jsonData);
  std::map<std::string, std::string> ParseExtendParams(const std::string& jsonExtendParams);
  ovsdk::OvShortcutInfo ParseShortcutInfo(const std::string& jsonData);
  ovsdk::OvSubscribeInfo ParseSubscribeInfo(const std::string& jsonData);
  ovsdk::OvNavigationInfo ParseNavigationInfo(const std::string& jsonData);
  ovsdk::OvMiniProgramInfo ParseMiniProgramInfo(const std::string& jsonData);

 protected:
  // What the adapters share. The build uses the publisher SDK (GameSetup's useSdk).
  static bool UseSdk();
  // The screen height over the 720 pixels the layout is made for.
  static float GetRate();
  // The screen has a notch when its safe area is inset from the left or the bottom.
  static bool IsNotchFromSafeArea();
  // The left inset of the safe area scaled to a screen 720 pixels high; 0 without one.
  static float NotchHeightFromSafeArea();
  // The cached partner id (`partner`) or game id, filled from the app configuration the first
  // time; an id that is not a number is kept as 0. Without a configuration record the answer is
  // 0 and nothing is cached, so the next call asks again.
  int32_t ConfigId(int32_t& cache, bool partner);
  // The cached referer, filled from the app configuration the first time; "" and not cached
  // without a configuration record.
  std::string ConfigRefer();

  int32_t m_pid = defValue;
  int32_t m_gid = defValue;
  std::string m_refer = defStr;

 private:
  static inline std::unique_ptr<SDKInterface> ms_instance;
  static inline bool ms_hasInit = false;
};

}  // namespace tevo
