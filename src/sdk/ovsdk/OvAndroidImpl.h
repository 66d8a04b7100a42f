#pragma once
// The Android client: every operation becomes a named call on the app's current activity, which
// is the publisher's native SDK, with the operation's record as indented JSON text.
//
// The activity handle is taken once, when the single instance is made on first use. Guards refuse
// null records (and an empty address) with an error in the engine's log and call nothing. Errors
// of the native side or of the JSON writer never leave an operation (but the listener's): their
// message goes to standard output and the operation returns its default result. The operations
// the Android component does not have accept their arguments and return at once. Main thread.

#include <memory>

#include "engine/NativeBridge.h"
#include "sdk/ovsdk/OvSDKInterface.h"

namespace ovsdk {

class OvAndroidImpl : public OvSDKInterface {
 public:
  // The single instance, made on first use.
  static OvAndroidImpl* GetInstance();

  using OvSDKInterface::PerformFeatureGeneric;

  void SetListener(OvSDKListener* listener) override;
  void Init(const std::optional<OvInitInfo>& info) override;
  void Login() override;
  void ChangeAccount() override;
  void Pay(const std::optional<OvPayInfo>& info) override;
  void SetShare(const std::optional<OvShareInfo>& info) override;
  void Share(const std::optional<OvShareInfo>& info) override;
  void CreateRole(const std::optional<OvRoleInfo>& info) override;
  void UpgradeRole(const std::optional<OvRoleInfo>& info) override;
  void SubmitRole(const std::optional<OvRoleInfo>& info) override;
  void OpenWebUrl(const std::optional<OvWebUrlInfo>& info) override;
  void PerformFeatureGeneric(const std::optional<OvPerformFeatureInfoJson>& info) override;
  std::optional<OvAppConfigBean> GetAppConfig() override;
  std::optional<std::string> WriteBytesToFile(const OvText& fileName, const std::vector<uint8_t>& data) override;
  void ScreenshotNotify(const std::vector<uint8_t>& data) override;
  void ShowExitDialog() override;
  void ShowUserAgreementDialog() override;
  void GetAgeAppropriateIcon() override;
  void ShowAgeAppropriateDialog() override;
  void ShowAuthResultCheckDialog() override;
  void PerformFeatureBBS() override;
  void PerformFeatureVPlayer() override;
  void OpenVideoLive() override;
  void CloseVideoLive() override;
  void OpenRadioLive() override;
  void CloseRadioLive() override;
  void DataReport(const OvText& eventName, const OvText& label,
                  const std::optional<std::map<std::string, std::string>>& extendParams,
                  const std::optional<OvRoleInfo>& info) override;
  void MediaReport(const std::optional<std::map<std::string, OvJsonValue>>& extendParams) override;
  void StartGuideScene(const std::optional<OvGuideSceneInfo>& info) override;
  void OverGuideScene(const std::optional<OvGuideSceneInfo>& info) override;
  void DataReportCP(const OvText& dataJson) override;
  void InitSubscribe(const std::optional<OvSubscribeInfo>& info) override;
  void ShowSubscribe(const std::optional<OvSubscribeInfo>& info) override;
  void CheckUserSubscribe(const std::optional<std::vector<std::string>>& template_ids) override;
  void AddShortcut(const std::optional<OvShortcutInfo>& info) override;
  void CreateRewardedVideoAd(const OvText& info) override;
  void CreateRewardedVideoAd(const OvText& info, bool isMulti) override;
  void ShowRewardedVideoAd(const OvText& info) override;
  void CreateInterstitialAd(const OvText& info) override;
  void ShowInterstitialAd(const OvText& info) override;
  void Navigation(const std::optional<OvNavigationInfo>& info) override;
  void OpenBusinessView(const OvText& info) override;
  void GetCpParams(const OvText& pid, const OvText& gid) override;
  void ShowWxPage(const std::optional<OvWxPageInfo>& info) override;
  void CheckIsAddedToMyMiniProgram() override;
  void NavigateToMiniProgram(const std::optional<OvMiniProgramInfo>& info) override;

 private:
  OvAndroidImpl();

  // The activity, or a NativeError when there is none.
  tevo::engine::NativeObject& Activity() const;
  // Writes `record` as indented JSON and calls `method` with it, unless a guard message is given.
  template <class T>
  void CallWithRecord(const char* method, const std::optional<T>& record, const char* refusal);
  // Calls `method` with one empty text.
  void CallWithEmptyText(const char* method);

  static std::unique_ptr<OvAndroidImpl> INSTANCE;
  std::shared_ptr<tevo::engine::NativeObject> m_currentActivity;
};

}  // namespace ovsdk
