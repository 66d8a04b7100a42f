/*
 * Boots the application as a chain of waits, then drives the update helpers and the active
 * launcher state each frame. With the publisher SDK in use, Start begins its initialisation, the
 * hub's success callback leads to WaitforSdkInit, which requests the CDN list, and the list's
 * arrival starts the state machine. Without the SDK the same chain runs straight through inside
 * Start, with no list requested. The SDK, request and timer callbacks hold a Ref to this component
 * and test it before use. While the list is outstanding, m_begin is false and holds back several
 * callbacks.
 */
#include "boot/Main.h"

#include "boot/GlobalAOT.h"
#include "boot/Logger.h"
#include "boot/SetupAOT.h"
#include "boot/StateMachine.h"
#include "config/CHelper.h"
#include "config/GameSetup.h"
#include "config/UtilityAOT.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "sdk/SDKInterface.h"
#include "sdk/SDKListenerOrvan.h"
#include "sdk/ovsdk/OvInitInfo.h"
#include "sdk/ovsdk/OvLocaleInfo.h"
#include "sdk/ovsdk/OvSDK.h"
#include "services/AnalyticsManager.h"
#include "services/Clock.h"
#include "ui/UpdateCodeAndResources.h"
#include "update/BackgroundVerifier.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/SpaceCheck.h"
#include "update/StaleFileSweeper.h"
#include "update/VersionHelper.h"

namespace tevo {

// The order matters: InitOrvanSDK needs the main camera stored in GlobalAOT, and InitializeGame
// needs the hub that InitOrvanSDK adds to the camera's object. A missing camera or event
// dispatcher is logged and ends the boot there.
void Main::Start() {
  ms_main = this;
  engine::GameObject* cameraObject = engine::GameObject::FindWithTag("MainCamera");
  engine::Camera* camera = cameraObject != nullptr ? cameraObject->GetComponent<engine::Camera>() : nullptr;
  if (camera == nullptr) {
    engine::Log::Error("start-up stopped: the first scene has no object tagged \"MainCamera\" with a camera");
    return;
  }
  GlobalAOT::set_mainCamera(camera);
  GlobalAOT::set_main(this);
  InitOrvanSDK();
  Clock::StartRecord();
  Logger::Debug("-------- Main Awake ----------");

  engine::Application& app = engine::Engine::Get().application();
  app.set_sleepTimeout(engine::kSleepTimeoutNeverSleep);
  app.set_runInBackground(true);
  UtilityAOT::ReportEvent("game_start");
  // The handler captures a bare `this`, so OnDestroy has to unsubscribe it.
  m_sceneLoadedSubscription = engine::Engine::Get().SubscribeSceneLoaded(
      [this](const engine::SceneInfo& scene, engine::LoadSceneMode mode) { OnSceneLoaded(scene, mode); });

  engine::GameObject* eventObject = UtilityAOT::FindSceneObject(&gameObject(), "EventSystem");
  engine::EventSystem* events = eventObject != nullptr ? eventObject->GetComponent<engine::EventSystem>() : nullptr;
  if (events == nullptr) {
    engine::Log::Error("start-up stopped: no object named \"EventSystem\" with an input event dispatcher at or below '" +
                       gameObject().name() + "'");
    return;
  }
  GlobalAOT::set_eventSystem(events);
  app.set_targetFrameRate(60);
  // Both objects must outlive scene changes: this one carries the frame callbacks, the camera's
  // one the SDK hub.
  engine::GameObject::DontDestroyOnLoad(&gameObject());
  engine::GameObject::DontDestroyOnLoad(cameraObject);
  InitializeGame();
}

void Main::InitOrvanSDK() {
  if (!GameSetup::instance()->useSdk) return;
  SDKInterface& sdk = SDKInterface::instance();
  const std::string pid = std::to_string(sdk.GetPid());
  const std::string gid = std::to_string(sdk.GetGid());
  // The hub's object is the one the native SDK sends its callbacks to.
  SDKListenerOrvan& listener = GlobalAOT::mainCamera()->gameObject().AddComponent<SDKListenerOrvan>();
  GlobalAOT::set_sdkListenerOrvan(&listener);
  // Set before Init, so that the callbacks of the initialisation have a receiver.
  ovsdk::OvSDK::SetListener(&listener);
  const engine::BuildSettings& settings = engine::Engine::Get().buildSettings();
  ovsdk::OvInitInfo info;
  info.pid = pid;
  info.tavriAppID = settings.Get("analyticsProjectId");
  info.gid = gid;
  info.appKey = settings.Get("sdkAppKey");
  info.localInfo = ovsdk::OvLocaleInfo::SIMPLIFIED_CHINESE;
  // Ends later in the hub's init-success (or init-fail) callback.
  ovsdk::OvSDK::Init(info);
}

// InitOrvanSDK has already started the SDK, so its success may be in before a hook is set here;
// the initialised flag covers that case and the boot goes on directly.
void Main::InitializeGame() {
  if (!GameSetup::instance()->useSdk || GlobalAOT::initSdk()) {
    WaitforSdkInit();
    return;
  }
  // Only the SDK's init success continues the boot; the hub marks the SDK initialised first.
  SDKListenerOrvan* listener = GlobalAOT::mainCamera()->gameObject().GetComponent<SDKListenerOrvan>();
  if (listener == nullptr) {
    engine::Log::Error("start-up stopped: the main camera's object has no SDK callback hub");
    return;
  }
  engine::Ref<Main> self = this;
  listener->SetOnInitSuccess([self] {
    if (self) self->WaitforSdkInit();
  });
}

void Main::WaitforSdkInit() {
  InitCrashReporter();
  OnUpdateOrientation();
  AnalyticsManager::Init();
  RequestCdnList();
}

// Whether or not the publisher SDK is used.
void Main::InitCrashReporter() {
  engine::Engine& engine = engine::Engine::Get();
  engine::CrashReporter& reporter = engine.crashReporter();
  reporter.SetDebug(false);
  reporter.Initialize(engine.buildSettings().Get("crashReporterAppId"));
  reporter.EnableExceptionHandler();
}

void Main::RequestCdnList() {
  // Without the SDK no list is fetched and m_begin keeps its initial true.
  if (!GameSetup::instance()->useSdk) {
    WaitforCdnList();
    return;
  }
  UtilityAOT::ReportEvent("request_cdnurl");
  AnalyticsManager::TrackLaunchProcess(LaunchProcessStepType::TypeReqCdn, "");
  m_begin = false;
  DoRequestCdnList(SetupAOT::urlAndroid());
}

// Calls itself again through a timer until a request succeeds. After three failures and a success,
// the failure step has been tracked once, the network-anomaly state set three times, and the
// success reported once.
void Main::DoRequestCdnList(const std::string& url) {
  engine::Ref<Main> self = this;
  UtilityAOT::ApplyHttpTxt(
      url,
      [self](const UtilityAOT::ObjectValue& body) {
        if (!self) return;
        self->m_begin = true;
        AnalyticsManager::TrackLaunchProcess(LaunchProcessStepType::TypeRetCdnSucc, "");
        UtilityAOT::ReportEvent("request_cdnurl_succ");
        self->ParseCdnList(body.text());
        self->WaitforCdnList();
      },
      [self, url](const UtilityAOT::ObjectValue&) {
        if (!self) return;
        if (!self->m_hasSubmitReqCdnError) {
          self->m_hasSubmitReqCdnError = true;
          AnalyticsManager::TrackLaunchProcess(LaunchProcessStepType::TypeRetCdnFail, "");
        }
        VersionHelper::instance().set_state(VersionState::StateNetAnomaly);
        // One attempt at a time, without limit.
        UtilityAOT::AddTimer(0.5f, [self, url] {
          if (self) self->DoRequestCdnList(url);
        });
      });
}

void Main::ParseCdnList(const std::string& content) { GameSetup::instance()->ParseCdnList(content); }

// Initialize has to run before the switch, since SetActiveState does nothing for an id that is not
// registered.
void Main::WaitforCdnList() {
  CHelper::Initialize();
  StateMachine::instance().Initialize();
  StateMachine::instance().SetActiveState(SetupAOT::stateResUpdate);
}

// The helpers run before the state, so its OnUpdate sees what they changed in this frame. They are
// ticked from the first frame on, while the active state is null until WaitforCdnList has run.
void Main::Update() {
  ResUpdateHelper::instance().OnUpdate();
  HttpDownLoadHelper::instance().OnUpdate();
  SpaceCheck::instance().OnUpdate();
  StaleFileSweeper::instance().OnUpdate();
  BackgroundVerifier::instance().OnUpdate();
  if (IState* state = StateMachine::instance().activeState()) state->OnUpdate();
  VersionHelper::instance().OnUpdate();
  UtilityAOT::OnUpdate();
}

void Main::FixedUpdate() {
  if (!m_begin) return;
  if (IState* state = StateMachine::instance().activeState()) state->OnFixedUpdate();
}

void Main::LateUpdate() {
  if (m_begin) HttpDownLoadHelper::instance().OnLateUpdate();
}

// Only the two landscape orientations are kept; any other reading leaves the last one.
void Main::OnUpdateOrientation() {
  // Readings of 3, 1 and 4 in turn leave 3, 3 and 4; before the first landscape reading the value
  // stays as it was set, initially 0.
  const int32_t orientation = SDKInterface::instance().GetDeviceOrientation();
  if ((orientation == 3 || orientation == 4) && orientation != mCurDevOri) mCurDevOri = orientation;
}

// A tick start of 0 means that no pause is open, so a resume without a pause before it keeps the
// last length. The division drops fractions: 25,000,000 ticks give 2 seconds.
void Main::OnApplicationPause(bool paused) {
  if (paused) {
    m_pauseTick = engine::Time::LocalNowTicks();
  } else if (m_pauseTick > 0) {
    GlobalAOT::set_pauseSecond(static_cast<int32_t>((engine::Time::LocalNowTicks() - m_pauseTick) / 10'000'000));
    m_pauseTick = 0;
  }
}

void Main::OnApplicationQuit() {
  // A quit during the list request is not reported; GlobalAOT further requires an initialised SDK.
  if (m_begin) GlobalAOT::OnApplicationQuit();
}

void Main::OnSceneLoaded(const engine::SceneInfo& scene, engine::LoadSceneMode) { OnLevelLoaded(scene.buildIndex); }

void Main::OnLevelLoaded(int level) {
  // Scene loads before the first switch reach no state and are not repeated later.
  if (IState* state = StateMachine::instance().activeState()) state->OnLevelWasLoaded(level);
}

// Start may have returned before subscribing; 0 stands for no subscription.
void Main::OnDestroy() {
  if (m_sceneLoadedSubscription != 0) engine::Engine::Get().UnsubscribeSceneLoaded(m_sceneLoadedSubscription);
  m_sceneLoadedSubscription = 0;
}

// Only flags the screen for removal and drops the reference, so a second call does nothing.
void Main::DestroyPreloadObject() {
  if (UpdateCodeAndResources* screen = ms_destroy_preload.Get()) screen->set_destroy(true);
  ms_destroy_preload.Reset();
}

}  // namespace tevo
