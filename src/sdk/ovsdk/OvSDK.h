/*
 * Gives callers a set of static functions, so that they need neither an object nor the concrete
 * client's type. Each call leads through the private GetInstance to the client, and a null result
 * there turns the call into a no-op or an empty result. The class has no data of its own, so
 * whatever state there is between calls belongs to the client. Most bodies are in OvSDK.cpp; the
 * two PerformFeatureGeneric templates are defined here because the compiler must see them for each
 * record type.
 */
#pragma once
// The publisher SDK client's entry point for the facade, the platform adapters, boot and the game
// code: one static operation per client operation, each passed to the client when there is one
// (always the Android client); the ones with a result give nothing when there is none.

#include "sdk/ovsdk/OvSDKInterface.h"

namespace ovsdk {

class OvSDK {
 public:
  static void SetListener(OvSDKListener* listener);
  static void Init(const std::optional<OvInitInfo>& info);
  static void Login();
  static void ChangeAccount();
  static void Pay(const std::optional<OvPayInfo>& info);
  static void SetShare(const std::optional<OvShareInfo>& info);
  static void Share(const std::optional<OvShareInfo>& info);
  static void CreateRole(const std::optional<OvRoleInfo>& info);
  static void UpgradeRole(const std::optional<OvRoleInfo>& info);
  static void SubmitRole(const std::optional<OvRoleInfo>& info);
  static void OpenWebUrl(const std::optional<OvWebUrlInfo>& info);
  // T is deduced from the optional record itself, so a caller with a bare record needs the next
  // overload. The client's PerformFeatureGeneric has to accept the same optional type, as the
  // record is passed on unconverted.
  template <class T>
  static void PerformFeatureGeneric(const std::optional<OvPerformFeatureInfoGeneric<T>>& info) {
    if (auto* sdk = GetInstance()) sdk->PerformFeatureGeneric(info);
  }
  // Template deduction does not look through the conversion to std::optional, so a bare record
  // would not match the overload above. This one copies it into an optional and calls again; the
  // argument is then no longer a bare record, so the call cannot come back here.
  template <class T>
  static void PerformFeatureGeneric(const OvPerformFeatureInfoGeneric<T>& info) {
    PerformFeatureGeneric(std::optional<OvPerformFeatureInfoGeneric<T>>(info));
  }
  // A plain std::nullopt selects this overload, since it gives the templates nothing to deduce T
  // from. On an equally good match C++ also prefers it to the templates.
  static void PerformFeatureGeneric(const std::optional<OvPerformFeatureInfoJson>& info);
  static std::optional<OvAppConfigBean> GetAppConfig();
  static std::optional<std::string> WriteBytesToFile(const OvText& fileName, const std::vector<uint8_t>& data);
  static void ScreenshotNotify(const std::vector<uint8_t>& data);
  static void ShowExitDialog();
  static void ShowUserAgreementDialog();
  static void GetAgeAppropriateIcon();
  static void ShowAgeAppropriateDialog();
  static void ShowAuthResultCheckDialog();
  static void PerformFeatureBBS();
  static void PerformFeatureVPlayer();
  static void OpenVideoLive();
  static void CloseVideoLive();
  static void OpenRadioLive();
  static void CloseRadioLive();
  static void DataReport(const OvText& eventName, const OvText& label,
                         const std::optional<std::map<std::string, std::string>>& extendParams,
                         const std::optional<OvRoleInfo>& info);
  static void MediaReport(const std::optional<std::map<std::string, OvJsonValue>>& extendParams);
  static void StartGuideScene(const std::optional<OvGuideSceneInfo>& info);
  static void OverGuideScene(const std::optional<OvGuideSceneInfo>& info);
  static void DataReportCP(const OvText& dataJson);
  static void InitSubscribe(const std::optional<OvSubscribeInfo>& info);
  static void ShowSubscribe(const std::optional<OvSubscribeInfo>& info);
  static void CheckUserSubscribe(const std::optional<std::vector<std::string>>& template_ids);
  static void AddShortcut(const std::optional<OvShortcutInfo>& info);
  static void CreateRewardedVideoAd(const OvText& info);
  static void CreateRewardedVideoAd(const OvText& info, bool isMulti);
  static void ShowRewardedVideoAd(const OvText& info);
  static void CreateInterstitialAd(const OvText& info);
  static void ShowInterstitialAd(const OvText& info);
  static void Navigation(const std::optional<OvNavigationInfo>& info);
  static void OpenBusinessView(const OvText& info);
  static void GetCpParams(const OvText& pid, const OvText& gid);
  static void ShowWxPage(const std::optional<OvWxPageInfo>& info);
  static void CheckIsAddedToMyMiniProgram();
  static void NavigateToMiniProgram(const std::optional<OvMiniProgramInfo>& info);

 private:
  // May return null as far as the operations are concerned, hence their check. Being private, it
  // keeps outside code from getting the client through this class without that check.
  static OvSDKInterface* GetInstance();
};

}  // namespace ovsdk
