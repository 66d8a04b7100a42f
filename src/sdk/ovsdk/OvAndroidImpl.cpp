#include "sdk/ovsdk/OvAndroidImpl.h"

#include <cstdio>
#include <exception>

#include "engine/GameObject.h"
#include "boot/Logger.h"
#include "engine/Log.h"
#include "sdk/ovsdk/OvSDKListener.h"

namespace ovsdk {

using tevo::engine::Log;
using tevo::engine::NativeBridge;
using tevo::engine::NativeError;
using tevo::engine::NativeObject;

// Empty until the first GetInstance(), so no native lookup runs during static initialisation.
std::unique_ptr<OvAndroidImpl> OvAndroidImpl::INSTANCE;

namespace {

// Where the client's own failures go: the process's standard output.
void PrintError(const std::exception& e) {
  // The message goes in as an argument, so a percent sign in it is not taken as a format.
  std::fprintf(stdout, "%s\n", e.what());
  // Flushed at once so that the message is not left in the buffer if the process dies soon after.
  std::fflush(stdout);
}

// Refusal messages of the record operations with a guard.
constexpr const char* kPayRefused = "调用支付失败，订单信息为空";
constexpr const char* kShareRefused = "调用分享失败，分享信息为空";
constexpr const char* kCreateRoleRefused = "调用创建角色失败，角色信息为空";
constexpr const char* kUpgradeRoleRefused = "调用升级角色失败，角色信息为空";
constexpr const char* kSubmitRoleRefused = "调用角色进服失败，角色信息为空";
constexpr const char* kOpenWebUrlRefused = "调用打开链接失败，链接为空";

}  // namespace

// The handle is not looked up again later: an instance made while there is no activity stays
// without one.
OvAndroidImpl::OvAndroidImpl()
    : m_currentActivity(NativeBridge::GetStatic(tevo::engine::kPlayerClass, tevo::engine::kCurrentActivityField)) {}

OvAndroidImpl* OvAndroidImpl::GetInstance() {
  // There is no lock, so two threads could both find it empty. If the constructor throws, INSTANCE
  // stays empty and the next call tries again.
  if (!INSTANCE) INSTANCE.reset(new OvAndroidImpl());
  return INSTANCE.get();
}

// Call this inside the try block of an operation, since a missing activity is reported by
// throwing.
NativeObject& OvAndroidImpl::Activity() const {
  if (!m_currentActivity) throw NativeError("current activity is null");
  return *m_currentActivity;
}

// T is deduced from the optional, so one body serves each record type that has a JSON codec.
template <class T>
void OvAndroidImpl::CallWithRecord(const char* method, const std::optional<T>& record, const char* refusal) {
  // A non-null refusal means the caller's guard has already failed; the record is not looked at.
  if (refusal != nullptr) {
    Log::Error(refusal);
    return;
  }
  try {
    // Serialising comes first, so a record that cannot be written, such as one with invalid UTF-8,
    // ends in the catch with no native call made.
    std::string json = OvToJson(record);
    Activity().Call(method, {std::move(json)});
  } catch (const std::exception& e) {
    PrintError(e);
  }
}

void OvAndroidImpl::CallWithEmptyText(const char* method) {
  try {
    Activity().Call(method, {std::string()});
  } catch (const std::exception& e) {
    PrintError(e);
  }
}

void OvAndroidImpl::SetListener(OvSDKListener* listener) {
  if (listener == nullptr || listener->IsDestroyed()) {
    Log::Error("set OvSDKListener error, listener is null");
    return;
  }
  const std::string& name = listener->gameObject().name();
  // For the developer only: behind the layer's log switch.
  tevo::Logger::Debug("gameObject is " + name);
  if (!m_currentActivity) {
    Log::Error("setListener error, current activity is null");
    return;
  }
  m_currentActivity->Call("setGameObjectName", {name});  // its errors reach the caller
}

// No guard: a null record is sent as the JSON text null.
void OvAndroidImpl::Init(const std::optional<OvInitInfo>& info) { CallWithRecord("init", info, nullptr); }

void OvAndroidImpl::Login() { CallWithEmptyText("login"); }

void OvAndroidImpl::ChangeAccount() { CallWithEmptyText("changeAccount"); }

void OvAndroidImpl::Pay(const std::optional<OvPayInfo>& info) {
  CallWithRecord("pay", info, info ? nullptr : kPayRefused);
}

// Nothing is stored for a later Share(), which sends the record it is given.
void OvAndroidImpl::SetShare(const std::optional<OvShareInfo>&) {}

void OvAndroidImpl::Share(const std::optional<OvShareInfo>& info) {
  CallWithRecord("share", info, info ? nullptr : kShareRefused);
}

void OvAndroidImpl::CreateRole(const std::optional<OvRoleInfo>& info) {
  CallWithRecord("createRole", info, info ? nullptr : kCreateRoleRefused);
}

void OvAndroidImpl::UpgradeRole(const std::optional<OvRoleInfo>& info) {
  CallWithRecord("upgradeRole", info, info ? nullptr : kUpgradeRoleRefused);
}

void OvAndroidImpl::SubmitRole(const std::optional<OvRoleInfo>& info) {
  CallWithRecord("submitRole", info, info ? nullptr : kSubmitRoleRefused);
}

void OvAndroidImpl::OpenWebUrl(const std::optional<OvWebUrlInfo>& info) {
  // Tested from the outside in, so nothing empty is dereferenced: a null record, a null url and ""
  // are all refused, while any other text passes unchecked.
  const bool hasUrl = info && info->url && !info->url->empty();
  CallWithRecord("openWebUrl", info, hasUrl ? nullptr : kOpenWebUrlRefused);
}

void OvAndroidImpl::PerformFeatureGeneric(const std::optional<OvPerformFeatureInfoJson>& info) {
  CallWithRecord("performFeature", info, nullptr);
}

std::optional<OvAppConfigBean> OvAndroidImpl::GetAppConfig() {
  try {
    // An empty reply or the text null gives nullopt without a printed message; bad JSON gives
    // nullopt with one.
    const std::string text = Activity().CallString("getAppConfig");
    return OvFromJson<OvAppConfigBean>(text);
  } catch (const std::exception& e) {
    PrintError(e);
    return std::nullopt;
  }
}

std::optional<std::string> OvAndroidImpl::WriteBytesToFile(const OvText& fileName, const std::vector<uint8_t>& data) {
  try {
    // A null file name is sent as "", so the native side is still called.
    return Activity().CallString("writeBytesToFile", {fileName.value_or(""), data});
  } catch (const std::exception& e) {
    PrintError(e);
    // Failure gives an empty text, not nullopt, so testing has_value() alone does not reveal it.
    return std::string();
  }
}

void OvAndroidImpl::ScreenshotNotify(const std::vector<uint8_t>& data) {
  try {
    Activity().Call("screenshotNotify", {data});
  } catch (const std::exception& e) {
    PrintError(e);
  }
}

void OvAndroidImpl::ShowExitDialog() { CallWithEmptyText("showExitDialog"); }
void OvAndroidImpl::ShowUserAgreementDialog() { CallWithEmptyText("showUserAgreementDialog"); }

void OvAndroidImpl::GetAgeAppropriateIcon() {
  try {
    // Called with no argument at all, unlike the dialog operations, so CallWithEmptyText does not
    // fit here.
    Activity().Call("getAgeAppropriateIcon");
  } catch (const std::exception& e) {
    PrintError(e);
  }
}

void OvAndroidImpl::ShowAgeAppropriateDialog() { CallWithEmptyText("showAgeAppropriateDialog"); }
void OvAndroidImpl::ShowAuthResultCheckDialog() { CallWithEmptyText("showAuthResultCheckDialog"); }
void OvAndroidImpl::PerformFeatureBBS() { CallWithEmptyText("performFeatureBBS"); }
void OvAndroidImpl::PerformFeatureVPlayer() { CallWithEmptyText("performFeatureVPlayer"); }
void OvAndroidImpl::OpenVideoLive() { CallWithEmptyText("openVideoLive"); }
void OvAndroidImpl::CloseVideoLive() { CallWithEmptyText("closeVideoLive"); }
void OvAndroidImpl::OpenRadioLive() { CallWithEmptyText("openRadioLive"); }
void OvAndroidImpl::CloseRadioLive() { CallWithEmptyText("closeRadioLive"); }

// The operations the Android component does not have.
void OvAndroidImpl::DataReport(const OvText&, const OvText&, const std::optional<std::map<std::string, std::string>>&,
                               const std::optional<OvRoleInfo>&) {}
void OvAndroidImpl::MediaReport(const std::optional<std::map<std::string, OvJsonValue>>&) {}
void OvAndroidImpl::StartGuideScene(const std::optional<OvGuideSceneInfo>&) {}
void OvAndroidImpl::OverGuideScene(const std::optional<OvGuideSceneInfo>&) {}
void OvAndroidImpl::DataReportCP(const OvText&) {}
void OvAndroidImpl::InitSubscribe(const std::optional<OvSubscribeInfo>&) {}
void OvAndroidImpl::ShowSubscribe(const std::optional<OvSubscribeInfo>&) {}
void OvAndroidImpl::CheckUserSubscribe(const std::optional<std::vector<std::string>>&) {}
void OvAndroidImpl::AddShortcut(const std::optional<OvShortcutInfo>&) {}
void OvAndroidImpl::CreateRewardedVideoAd(const OvText&) {}
void OvAndroidImpl::CreateRewardedVideoAd(const OvText&, bool) {}
void OvAndroidImpl::ShowRewardedVideoAd(const OvText&) {}
void OvAndroidImpl::CreateInterstitialAd(const OvText&) {}
void OvAndroidImpl::ShowInterstitialAd(const OvText&) {}
void OvAndroidImpl::Navigation(const std::optional<OvNavigationInfo>&) {}
void OvAndroidImpl::OpenBusinessView(const OvText&) {}
void OvAndroidImpl::GetCpParams(const OvText&, const OvText&) {}
void OvAndroidImpl::ShowWxPage(const std::optional<OvWxPageInfo>&) {}
void OvAndroidImpl::CheckIsAddedToMyMiniProgram() {}
void OvAndroidImpl::NavigateToMiniProgram(const std::optional<OvMiniProgramInfo>&) {}

}  // namespace ovsdk
