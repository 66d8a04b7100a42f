/*
 * Answers the facade for web builds: unsupported operations log a warning and return false, while
 * submitted game data still goes on to the base class. Referer and orientation are read anew on
 * each call, from GlobalAOT and the engine's screen, so nothing is cached here.
 */
#include "sdk/SDKInterfaceWebGl.h"

#include "boot/GlobalAOT.h"
#include "boot/Logger.h"
#include "engine/Engine.h"

namespace tevo {

std::string SDKInterfaceWebGl::GetRefer() { return GlobalAOT::refer(); }

bool SDKInterfaceWebGl::ShowAccountCenter() {
  Logger::Warning("ShowAccountCenter from SDKInterfaceWebgl");
  return false;
}

void SDKInterfaceWebGl::SubmitGameData(const std::string& jsonData) {
  if (Logger::showLog()) Logger::Warning("SubmitGameData from SDKInterfaceWebgl : " + jsonData);
  SDKInterface::SubmitGameData(jsonData);
}

// The text is not even parsed, so a malformed report raises nothing here.
void SDKInterfaceWebGl::PayCallbackReport(const std::string&) {}

bool SDKInterfaceWebGl::SDKExit() {
  Logger::Warning("SDKExit from SDKInterfaceWebgl");
  return false;
}

bool SDKInterfaceWebGl::IsSupportExit() {
  Logger::Warning("IsSupportExit from SDKInterfaceWebgl");
  return false;
}

bool SDKInterfaceWebGl::IsSupportAccountCenter() {
  Logger::Warning("IsSupportAccountCenter from SDKInterfaceWebgl");
  return false;
}

bool SDKInterfaceWebGl::IsSupportLogout() {
  Logger::Warning("IsSupportLogout from SDKInterfaceWebgl");
  return false;
}

int32_t SDKInterfaceWebGl::GetDeviceOrientation() { return engine::Engine::Get().screen().deviceOrientation; }

}  // namespace tevo
