#pragma once
// Run-time state that the start-up layer and the downloaded game code share: the running `Main`,
// the main camera, the input event dispatcher, the SDK callback hub, the SDK-initialised flag,
// the length of the last pause, the parked pre-login record, and a few values kept for the game.
// Plain storage read and written on the main thread, plus two lazy lookups and the quit report.

#include <any>
#include <cstdint>
#include <functional>
#include <string>

#include "config/UtilityAOT.h"
#include "engine/Camera.h"
#include "engine/EventSystem.h"
#include "engine/Object.h"

namespace tevo {

class Main;
class SDKListenerOrvan;

class GlobalAOT {
 public:
  // The publisher SDK has reported a successful initialisation; only ever goes to true.
  static bool initSdk() { return ms_initSdk; }
  static void set_initSdk(bool value) { ms_initSdk = value; }
  static const engine::Ref<Main>& main() { return ms_main; }
  static void set_main(engine::Ref<Main> value) { ms_main = std::move(value); }
  static const engine::Ref<engine::Camera>& mainCamera() { return ms_main_camera; }
  static void set_mainCamera(engine::Ref<engine::Camera> value) { ms_main_camera = std::move(value); }
  static const engine::Ref<engine::EventSystem>& eventSystem() { return ms_eventSystem; }
  static void set_eventSystem(engine::Ref<engine::EventSystem> value) { ms_eventSystem = std::move(value); }
  // Whole seconds of the last pause, set at each resume.
  static int32_t pauseSecond() { return m_pauseSecond; }
  static void set_pauseSecond(int32_t value) { m_pauseSecond = value; }
  static const engine::Ref<SDKListenerOrvan>& sdkListenerOrvan() { return ms_sdkListenerOrvan; }
  static void set_sdkListenerOrvan(engine::Ref<SDKListenerOrvan> value) { ms_sdkListenerOrvan = std::move(value); }

  // Pre-login: while on, a login from the SDK is parked with its arrival time instead of delivered.
  static bool isPreLogin() { return m_isPreLogin; }
  static void set_isPreLogin(bool value) { m_isPreLogin = value; }
  static int64_t preLoginTime() { return m_preLoginTime; }
  static void set_preLoginTime(int64_t value) { m_preLoginTime = value; }
  // The parked login record, normally an ovsdk::OvLoginBean; empty when none is parked.
  static const std::any& loginData() { return m_loginData; }
  static void set_loginData(std::any value) { m_loginData = std::move(value); }

  // The user's open id: the stored one, else the parked login's (kept from then on), else "".
  static const std::string& openid();
  static void set_openid(std::string value) { m_openid = std::move(value); }
  // The referrer (channel) of the login, looked up the same way.
  static const std::string& refer();
  static void set_refer(std::string value) { ms_refer = std::move(value); }

  static int32_t maxRequestNum() { return ms_maxRequestNum; }
  static int32_t curFinishNum() { return ms_curFinishNum; }
  static void set_curFinishNum(int32_t value) { ms_curFinishNum = value; }
  // Hooks the game code may set; the layer never runs them.
  static const std::function<void()>& onHide() { return ms_onHide; }
  static void set_onHide(std::function<void()> value) { ms_onHide = std::move(value); }
  static const UtilityAOT::ObjectHandler& onShow() { return ms_onShow; }
  static void set_onShow(UtilityAOT::ObjectHandler value) { ms_onShow = std::move(value); }
  static bool weakNet() { return ms_weakNet; }
  static const std::string& network() { return ms_network; }

  // The application quits after the CDN list arrived: reported to analytics once the SDK is up.
  static void OnApplicationQuit();

  // Seconds a parked login stays deliverable.
  static inline int64_t maxPreLoginTime = 840;
  // Age in seconds of the parked login when the SDK facade last looked at it.
  static inline int64_t costTime = 0;

 private:
  static inline bool ms_initSdk = false;
  static inline engine::Ref<Main> ms_main;
  static inline engine::Ref<engine::Camera> ms_main_camera;
  static inline engine::Ref<engine::EventSystem> ms_eventSystem;
  static inline int32_t m_pauseSecond = 0;
  static inline engine::Ref<SDKListenerOrvan> ms_sdkListenerOrvan;
  static inline bool m_isPreLogin = false;
  static inline int64_t m_preLoginTime = 0;
  static inline std::any m_loginData;
  static inline std::string m_openid;
  static inline std::string ms_refer;
  static inline const int32_t ms_maxRequestNum = 10;
  static inline int32_t ms_curFinishNum = 0;
  static inline std::function<void()> ms_onHide;
  static inline UtilityAOT::ObjectHandler ms_onShow;
  static inline const bool ms_weakNet = false;
  static inline const std::string ms_network;
};

}  // namespace tevo
