#include "boot/GlobalAOT.h"

#include "sdk/ovsdk/OvLoginBean.h"
#include "services/AnalyticsManager.h"

namespace tevo {
namespace {

// The field of the parked login record, when the parked record is a login record with that field.
const std::string* ParkedLoginField(std::optional<std::string> ovsdk::OvLoginBean::*field) {
  const auto* bean = std::any_cast<ovsdk::OvLoginBean>(&GlobalAOT::loginData());
  return bean != nullptr && (bean->*field) ? &*(bean->*field) : nullptr;
}

}  // namespace

const std::string& GlobalAOT::openid() {
  if (m_openid.empty()) {
    if (const std::string* parked = ParkedLoginField(&ovsdk::OvLoginBean::openid)) m_openid = *parked;
  }
  return m_openid;
}

const std::string& GlobalAOT::refer() {
  if (ms_refer.empty()) {
    if (const std::string* parked = ParkedLoginField(&ovsdk::OvLoginBean::refer)) ms_refer = *parked;
  }
  return ms_refer;
}

void GlobalAOT::OnApplicationQuit() {
  if (ms_initSdk) AnalyticsManager::TrackLaunchProcess(LaunchProcessStepType::TypeQuit, "");
}

}  // namespace tevo
