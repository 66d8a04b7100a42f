/*
 * Passes each static call on to the one client object that GetInstance supplies, with the
 * arguments unchanged. The client is fetched anew on every call and checked for null, so nothing
 * is cached or queued here: a call made while there is no client is dropped without an error.
 * Operations with a result answer std::nullopt in that case. No order of calls is enforced either,
 * so initialization, login and the rest must be sequenced by the caller or the client.
 */
#include "sdk/ovsdk/OvSDK.h"

#include "sdk/ovsdk/OvAndroidImpl.h"

namespace ovsdk {

// The one place here that names the concrete client; the other functions see only OvSDKInterface,
// so using another client means changing this line and its include.
OvSDKInterface* OvSDK::GetInstance() { return OvAndroidImpl::GetInstance(); }

// The pointer is only handed over. No copy is kept here, so a listener passed while there is no
// client is not remembered and has to be set again.
void OvSDK::SetListener(OvSDKListener* listener) {
  if (auto* sdk = GetInstance()) sdk->SetListener(listener);
}

void OvSDK::Init(const std::optional<OvInitInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->Init(info);
}

void OvSDK::Login() {
  if (auto* sdk = GetInstance()) sdk->Login();
}

void OvSDK::ChangeAccount() {
  if (auto* sdk = GetInstance()) sdk->ChangeAccount();
}

// An empty optional, or an order whose money is still 0, is passed on as it is. Nothing is
// returned, so the caller cannot tell from this call whether the order was accepted.
void OvSDK::Pay(const std::optional<OvPayInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->Pay(info);
}

void OvSDK::SetShare(const std::optional<OvShareInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->SetShare(info);
}

void OvSDK::Share(const std::optional<OvShareInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->Share(info);
}

// The three role operations take the same record and differ only in the client operation they
// reach. Defaults travel along: a record with only roleId set arrives with roleLevel 0 and
// gameRoleSum -1.
void OvSDK::CreateRole(const std::optional<OvRoleInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->CreateRole(info);
}

void OvSDK::UpgradeRole(const std::optional<OvRoleInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->UpgradeRole(info);
}

void OvSDK::SubmitRole(const std::optional<OvRoleInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->SubmitRole(info);
}

void OvSDK::OpenWebUrl(const std::optional<OvWebUrlInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->OpenWebUrl(info);
}

// Not a template, so its body can stay here, while the generic overloads need theirs in the
// header, where each T is instantiated.
void OvSDK::PerformFeatureGeneric(const std::optional<OvPerformFeatureInfoJson>& info) {
  if (auto* sdk = GetInstance()) sdk->PerformFeatureGeneric(info);
}

// The caller cannot tell a missing client from a client that itself returned nothing, as both
// arrive as std::nullopt.
std::optional<OvAppConfigBean> OvSDK::GetAppConfig() {
  if (auto* sdk = GetInstance()) return sdk->GetAppConfig();
  return std::nullopt;
}

// Without a client the bytes are not written anywhere, and std::nullopt is the only sign of it.
std::optional<std::string> OvSDK::WriteBytesToFile(const OvText& fileName, const std::vector<uint8_t>& data) {
  if (auto* sdk = GetInstance()) return sdk->WriteBytesToFile(fileName, data);
  return std::nullopt;
}

void OvSDK::ScreenshotNotify(const std::vector<uint8_t>& data) {
  if (auto* sdk = GetInstance()) sdk->ScreenshotNotify(data);
}

void OvSDK::ShowExitDialog() {
  if (auto* sdk = GetInstance()) sdk->ShowExitDialog();
}

void OvSDK::ShowUserAgreementDialog() {
  if (auto* sdk = GetInstance()) sdk->ShowUserAgreementDialog();
}

void OvSDK::GetAgeAppropriateIcon() {
  if (auto* sdk = GetInstance()) sdk->GetAgeAppropriateIcon();
}

void OvSDK::ShowAgeAppropriateDialog() {
  if (auto* sdk = GetInstance()) sdk->ShowAgeAppropriateDialog();
}

void OvSDK::ShowAuthResultCheckDialog() {
  if (auto* sdk = GetInstance()) sdk->ShowAuthResultCheckDialog();
}

void OvSDK::PerformFeatureBBS() {
  if (auto* sdk = GetInstance()) sdk->PerformFeatureBBS();
}

void OvSDK::PerformFeatureVPlayer() {
  if (auto* sdk = GetInstance()) sdk->PerformFeatureVPlayer();
}

// Whether a live view is open is not tracked here, so a second open, or a close without an open,
// goes to the client all the same. The radio pair behaves alike.
void OvSDK::OpenVideoLive() {
  if (auto* sdk = GetInstance()) sdk->OpenVideoLive();
}

void OvSDK::CloseVideoLive() {
  if (auto* sdk = GetInstance()) sdk->CloseVideoLive();
}

void OvSDK::OpenRadioLive() {
  if (auto* sdk = GetInstance()) sdk->OpenRadioLive();
}

void OvSDK::CloseRadioLive() {
  if (auto* sdk = GetInstance()) sdk->CloseRadioLive();
}

// An absent map and an empty map are different values, and both are passed on as they came. The
// event name and the label have the same type, so swapping them still compiles.
void OvSDK::DataReport(const OvText& eventName, const OvText& label,
                       const std::optional<std::map<std::string, std::string>>& extendParams,
                       const std::optional<OvRoleInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->DataReport(eventName, label, extendParams, info);
}

// The values are OvJsonValue here, whereas DataReport takes a map of plain strings.
void OvSDK::MediaReport(const std::optional<std::map<std::string, OvJsonValue>>& extendParams) {
  if (auto* sdk = GetInstance()) sdk->MediaReport(extendParams);
}

// Not matched against OverGuideScene: starts and ends are passed on in whatever order they are
// called.
void OvSDK::StartGuideScene(const std::optional<OvGuideSceneInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->StartGuideScene(info);
}

void OvSDK::OverGuideScene(const std::optional<OvGuideSceneInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->OverGuideScene(info);
}

void OvSDK::DataReportCP(const OvText& dataJson) {
  if (auto* sdk = GetInstance()) sdk->DataReportCP(dataJson);
}

void OvSDK::InitSubscribe(const std::optional<OvSubscribeInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->InitSubscribe(info);
}

void OvSDK::ShowSubscribe(const std::optional<OvSubscribeInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->ShowSubscribe(info);
}

void OvSDK::CheckUserSubscribe(const std::optional<std::vector<std::string>>& template_ids) {
  if (auto* sdk = GetInstance()) sdk->CheckUserSubscribe(template_ids);
}

void OvSDK::AddShortcut(const std::optional<OvShortcutInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->AddShortcut(info);
}

// Goes to the client's own one-argument overload. No value for isMulti is filled in here, so this
// form must not be read as isMulti = false.
void OvSDK::CreateRewardedVideoAd(const OvText& info) {
  if (auto* sdk = GetInstance()) sdk->CreateRewardedVideoAd(info);
}

void OvSDK::CreateRewardedVideoAd(const OvText& info, bool isMulti) {
  if (auto* sdk = GetInstance()) sdk->CreateRewardedVideoAd(info, isMulti);
}

void OvSDK::ShowRewardedVideoAd(const OvText& info) {
  if (auto* sdk = GetInstance()) sdk->ShowRewardedVideoAd(info);
}

void OvSDK::CreateInterstitialAd(const OvText& info) {
  if (auto* sdk = GetInstance()) sdk->CreateInterstitialAd(info);
}

void OvSDK::ShowInterstitialAd(const OvText& info) {
  if (auto* sdk = GetInstance()) sdk->ShowInterstitialAd(info);
}

// Reaching the client is not the same as reaching the native SDK: OvNavigationInfo.h notes that
// the Android client does not forward this request.
void OvSDK::Navigation(const std::optional<OvNavigationInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->Navigation(info);
}

void OvSDK::OpenBusinessView(const OvText& info) {
  if (auto* sdk = GetInstance()) sdk->OpenBusinessView(info);
}

// Both arguments are OvText, so the compiler does not notice them being swapped; the order is pid,
// then gid.
void OvSDK::GetCpParams(const OvText& pid, const OvText& gid) {
  if (auto* sdk = GetInstance()) sdk->GetCpParams(pid, gid);
}

void OvSDK::ShowWxPage(const std::optional<OvWxPageInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->ShowWxPage(info);
}

void OvSDK::CheckIsAddedToMyMiniProgram() {
  if (auto* sdk = GetInstance()) sdk->CheckIsAddedToMyMiniProgram();
}

void OvSDK::NavigateToMiniProgram(const std::optional<OvMiniProgramInfo>& info) {
  if (auto* sdk = GetInstance()) sdk->NavigateToMiniProgram(info);
}
}  // namespace ovsdk
