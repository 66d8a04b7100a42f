#pragma once
// The entry component of the start-up layer.
//
// Created with the first scene, it puts the application into its running mode, starts the
// publisher SDK and waits for it (when the build uses it), fetches the CDN list, prepares the
// local folders and hands over to the launcher state machine. It stays alive for the whole run:
// its frame, fixed-step and late-frame callbacks are the layer's only clock, and it forwards
// pause, quit and scene-loaded notifications. The game code later removes the preloaded update
// screen through it and reads the screen orientation.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/ui/Screen.h"

namespace tevo {

class UpdateCodeAndResources;

// Orientations as the SDK reports them (the engine's values); only the two landscape ones are kept.
using ScreenOrientation = engine::ScreenOrientation;

class Main final : public engine::Component {
 public:
  static Main* main() { return ms_main.Get(); }
  static const engine::Ref<UpdateCodeAndResources>& destroyPreload() { return ms_destroy_preload; }
  static void set_destroyPreload(engine::Ref<UpdateCodeAndResources> screen) { ms_destroy_preload = std::move(screen); }
  static ScreenOrientation screenOrientation() { return static_cast<ScreenOrientation>(mCurDevOri); }
  static void set_curDevOrientation(int32_t orientation) { mCurDevOri = orientation; }

  // Removes the preloaded update screen (the game code calls it once its own interface is up).
  static void DestroyPreloadObject();
  static void RegisterMinGameEvents() {}

  std::string_view typeName() const override { return "Main"; }
  void Start() override;
  void Update() override;
  void FixedUpdate() override;
  void LateUpdate() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationQuit() override;
  void OnDestroy() override;

  void InitOrvanSDK();
  void InitializeGame();
  void WaitforSdkInit();
  void InitCrashReporter();
  void RequestCdnList();
  void DoRequestCdnList(const std::string& url);
  void WaitforCdnList();
  // Reads the CDN list text into the scene's setup.
  void ParseCdnList(const std::string& content);
  void OnSceneLoaded(const engine::SceneInfo& scene, engine::LoadSceneMode mode);
  void OnLevelLoaded(int level);
  void InitDevOri() { OnUpdateOrientation(); }
  void OnUpdateOrientation();

  // False while the first CDN list request is outstanding, until one succeeds.
  bool begin() const { return m_begin; }

 private:
  static inline engine::Ref<Main> ms_main;
  static inline engine::Ref<UpdateCodeAndResources> ms_destroy_preload;
  static inline int32_t mCurDevOri = 0;

  bool m_begin = true;
  bool m_hasSubmitReqCdnError = false;
  int64_t m_pauseTick = 0;
  int m_sceneLoadedSubscription = 0;
};

}  // namespace tevo
