#pragma once
// The publisher SDK client's interface: every operation the bridge offers, in slot order. The
// Android implementation (OvAndroidImpl) is the only one; OvSDK reaches it.
//
// Records come in as optional values: an empty one is a null record, which the operations with a
// guard refuse. Texts that may be null are optional texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdk/ovsdk/OvAppConfigBean.h"
#include "sdk/ovsdk/OvGuideSceneInfo.h"
#include "sdk/ovsdk/OvInitInfo.h"
#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvMiniProgramInfo.h"
#include "sdk/ovsdk/OvNavigationInfo.h"
#include "sdk/ovsdk/OvPayInfo.h"
#include "sdk/ovsdk/OvPerformFeatureInfoGeneric.h"
#include "sdk/ovsdk/OvRoleInfo.h"
#include "sdk/ovsdk/OvShareInfo.h"
#include "sdk/ovsdk/OvShortcutInfo.h"
#include "sdk/ovsdk/OvSubscribeInfo.h"
#include "sdk/ovsdk/OvWebUrlInfo.h"
#include "sdk/ovsdk/OvWxPageInfo.h"

namespace ovsdk {

class OvSDKListener;

using OvText = std::optional<std::string>;
// A feature request with its data as a JSON tree: the form every typed request is sent in.
using OvPerformFeatureInfoJson = OvPerformFeatureInfoGeneric<OvJsonValue>;

class OvSDKInterface {
 public:
  virtual ~OvSDKInterface() = default;

  // Tells the native SDK the name of `listener`'s scene object, where its callbacks go.
  virtual void SetListener(OvSDKListener* listener) = 0;
  virtual void Init(const std::optional<OvInitInfo>& info) = 0;
  virtual void Login() = 0;
  virtual void ChangeAccount() = 0;
  virtual void Pay(const std::optional<OvPayInfo>& info) = 0;
  virtual void SetShare(const std::optional<OvShareInfo>& info) = 0;
  virtual void Share(const std::optional<OvShareInfo>& info) = 0;
  virtual void CreateRole(const std::optional<OvRoleInfo>& info) = 0;
  virtual void UpgradeRole(const std::optional<OvRoleInfo>& info) = 0;
  virtual void SubmitRole(const std::optional<OvRoleInfo>& info) = 0;
  virtual void OpenWebUrl(const std::optional<OvWebUrlInfo>& info) = 0;
  // A feature request whose data is already a JSON tree; the typed form below comes here.
  virtual void PerformFeatureGeneric(const std::optional<OvPerformFeatureInfoJson>& info) = 0;
  // A feature request with data of any record type: its data is written as its JSON tree.
  template <class T>
  void PerformFeatureGeneric(const std::optional<OvPerformFeatureInfoGeneric<T>>& info) {
    if (!info) return PerformFeatureGeneric(std::optional<OvPerformFeatureInfoJson>());
    std::optional<OvJsonValue> data;
    if (info->data) data = OvWriteValue(*info->data);
    PerformFeatureGeneric(
        std::optional<OvPerformFeatureInfoJson>(OvPerformFeatureInfoJson(info->type, std::move(data))));
  }
  template <class T>
  void PerformFeatureGeneric(const OvPerformFeatureInfoGeneric<T>& info) {
    PerformFeatureGeneric(std::optional<OvPerformFeatureInfoGeneric<T>>(info));
  }
  // The app configuration, or nothing when it cannot be had.
  virtual std::optional<OvAppConfigBean> GetAppConfig() = 0;
  // Writes `data` to the file `fileName` of the native side; its path, or "" on a failure.
  virtual std::optional<std::string> WriteBytesToFile(const OvText& fileName, const std::vector<uint8_t>& data) = 0;
  // Hands a PNG of the screen to the native SDK.
  virtual void ScreenshotNotify(const std::vector<uint8_t>& data) = 0;
  virtual void ShowExitDialog() = 0;
  virtual void ShowUserAgreementDialog() = 0;
  virtual void GetAgeAppropriateIcon() = 0;
  virtual void ShowAgeAppropriateDialog() = 0;
  virtual void ShowAuthResultCheckDialog() = 0;
  virtual void PerformFeatureBBS() = 0;
  virtual void PerformFeatureVPlayer() = 0;
  virtual void OpenVideoLive() = 0;
  virtual void CloseVideoLive() = 0;
  virtual void OpenRadioLive() = 0;
  virtual void CloseRadioLive() = 0;
  virtual void DataReport(const OvText& eventName, const OvText& label,
                          const std::optional<std::map<std::string, std::string>>& extendParams,
                          const std::optional<OvRoleInfo>& info) = 0;
  virtual void MediaReport(const std::optional<std::map<std::string, OvJsonValue>>& extendParams) = 0;
  virtual void StartGuideScene(const std::optional<OvGuideSceneInfo>& info) = 0;
  virtual void OverGuideScene(const std::optional<OvGuideSceneInfo>& info) = 0;
  virtual void DataReportCP(const OvText& dataJson) = 0;
  virtual void InitSubscribe(const std::optional<OvSubscribeInfo>& info) = 0;
  virtual void ShowSubscribe(const std::optional<OvSubscribeInfo>& info) = 0;
  virtual void CheckUserSubscribe(const std::optional<std::vector<std::string>>& template_ids) = 0;
  virtual void AddShortcut(const std::optional<OvShortcutInfo>& info) = 0;
  virtual void CreateRewardedVideoAd(const OvText& info) = 0;
  virtual void CreateRewardedVideoAd(const OvText& info, bool isMulti) = 0;
  virtual void ShowRewardedVideoAd(const OvText& info) = 0;
  virtual void CreateInterstitialAd(const OvText& info) = 0;
  virtual void ShowInterstitialAd(const OvText& info) = 0;
  virtual void Navigation(const std::optional<OvNavigationInfo>& info) = 0;
  virtual void OpenBusinessView(const OvText& info) = 0;
  virtual void GetCpParams(const OvText& pid, const OvText& gid) = 0;
  virtual void ShowWxPage(const std::optional<OvWxPageInfo>& info) = 0;
  virtual void CheckIsAddedToMyMiniProgram() = 0;
  virtual void NavigateToMiniProgram(const std::optional<OvMiniProgramInfo>& info) = 0;
};

}  // namespace ovsdk
