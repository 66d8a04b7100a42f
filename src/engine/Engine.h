#pragma once
// The engine: owner of the clock, the scene, the application state, the preference store and the
// build settings, and the frame loop that drives every component.
//
// One engine runs at a time; `Engine::Get()` reaches it from the layer's static classes. A frame:
//   1. the clock starts the frame; the HTTP backend sees the frame's time; the message channel
//      delivers the messages sent since the last frame start; the analytics SDK reads the answer
//      of its last send;
//   2. components not yet started get `Start` (all of a scene's components exist by then);
//   3. `FixedUpdate` once per 0.02 s of accumulated frame time;
//   4. `Update`;
//   5. the resumable steps whose wait is over are resumed;
//   6. `LateUpdate`;
//   7. destroyed objects get `OnDisable`/`OnDestroy` and are freed;
//   8. with the interface renderer on, the frame is drawn when anything visible changed.
// The steady frame allocates nothing: the component and step lists are reused, and an unchanged
// interface is not drawn again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/AnalyticsSdk.h"
#include "engine/Application.h"
#include "engine/BuildSettings.h"
#include "engine/Coroutine.h"
#include "engine/CrashReporter.h"
#include "engine/MessageChannel.h"
#include "engine/Package.h"
#include "engine/PlayerPrefs.h"
#include "engine/Time.h"
#include "engine/http/HttpClient.h"
#include "engine/ui/Screen.h"
#include "engine/ui/UiRenderer.h"

namespace tevo::engine {

class Component;
class GameObject;
class ComponentRegistry;
struct SceneDescription;

enum class LoadSceneMode {
  Single,    // the new scene replaces every object not kept alive across loads
  Additive,  // the new scene's objects join the current ones
};

struct SceneInfo {
  std::string name;
  int buildIndex = -1;
};

struct EngineOptions {
  std::filesystem::path dataPath;     // writable data folder; created when missing
  std::filesystem::path packagePath;  // the installed package
  bool virtualClock = true;           // false: real time, paced to the target frame rate
  float frameTime = 1.0f / 60.0f;     // virtual clock: the length of every frame
  int64_t startUtcTicks = 0;          // virtual clock: wall clock at start (0: the system clock)
  std::string deviceModel = "Linux desktop";
  uint32_t randomSeed = 0;            // 0: seeded from the system
  BuildSettings buildSettings;
  ScreenSettings screen;              // screen size, safe area and orientation as the host sets them
  std::unique_ptr<HttpBackend> http;  // nullptr: the real (libcurl) backend, which also trusts the
                                      // certificates of the file the build setting "caBundle" names
  std::unique_ptr<Package> package;   // nullptr: an empty package
  bool drawUi = false;                // draw the interface at the end of every frame (a window,
                                      // screenshots); off, a screen capture draws on demand
};

// Registers the engine's own component types (camera, event system, widgets) with the global
// registry. The engine does it when it is made; tools that check scene files without running
// one call it themselves.
void RegisterEngineComponents();

class Engine {
 public:
  explicit Engine(EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The running engine; asserts that there is one.
  static Engine& Get();
  static Engine* TryGet() { return ms_current; }

  EngineClock& clock() { return *m_clock; }
  Application& application() { return m_application; }
  PlayerPrefs& prefs() { return m_prefs; }
  HttpBackend& http() { return *m_http; }
  const Package& package() const { return *m_package; }
  AnalyticsSdk& analytics() { return m_analytics; }
  CrashReporter& crashReporter() { return m_crashReporter; }
  // The application asked for a restart (see Application::RequestRestart).
  bool restartRequested() const { return m_application.restartRequested(); }
  // The channel that invokes named entries on named scene objects (Send from any thread).
  MessageChannel& messages() { return m_messages; }
  const BuildSettings& buildSettings() const { return m_buildSettings; }
  const SceneInfo& activeScene() const { return m_scene; }
  const ScreenSettings& screen() const { return m_screen; }
  // The host resized or turned the screen; read anew by whatever looks at it next.
  void SetScreen(ScreenSettings screen) { m_screen = screen; }
  // The interface renderer, nullptr unless `drawUi` is on or a screen capture made one.
  UiRenderer* renderer() { return m_renderer.get(); }
  // The current frame of the interface as PNG bytes (drawn first when it changed), with alpha or
  // as 24-bit RGB; empty when it cannot be encoded.
  std::vector<uint8_t> CaptureScreenPng(PngPixels pixels = PngPixels::Rgba32);

  // Creates a checked scene's objects, runs `Awake` of all their components, then notifies
  // scene-loaded subscribers.
  void LoadScene(SceneDescription&& scene, LoadSceneMode mode = LoadSceneMode::Single);
  // Reads, checks and loads a scene file; throws SceneError and changes nothing on a bad file.
  void LoadSceneFile(const std::filesystem::path& file, LoadSceneMode mode = LoadSceneMode::Single);

  using SceneLoadedHandler = std::function<void(const SceneInfo&, LoadSceneMode)>;
  int SubscribeSceneLoaded(SceneLoadedHandler handler);
  void UnsubscribeSceneLoaded(int subscription);

  // Runs one frame.
  void Step();
  // How long the last `Step` took on the host's steady clock (the frame's work, without the wait
  // that paces the loop), whichever clock the engine runs on; for the host's frame statistics.
  double lastStepSeconds() const { return m_lastStepSeconds; }
  // Runs `frames` frames (any number while 0) or until the application quits; in real time each
  // frame is paced to the target frame rate. Returns the number of frames run.
  int64_t Run(int64_t frames = 0);
  // Delivers `OnApplicationPause(paused)` to every active component.
  void SetPaused(bool paused);
  // Delivers `OnApplicationQuit`, then destroys every object. Runs once; the destructor calls it.
  void Shutdown();

  // Root objects of the scene, in creation order.
  const std::vector<std::shared_ptr<GameObject>>& roots() const { return m_roots; }

 private:
  friend class GameObject;
  friend class Component;

  void AddRoot(std::shared_ptr<GameObject> object);
  std::shared_ptr<GameObject> TakeRoot(GameObject* object);
  void Register(Component* component);
  void Awaken(Component* component);
  // A component's own enabled flag changed while its object is active.
  void NotifyEnabled(Component* component, bool enabled);
  // Its object became active or inactive in the hierarchy.
  void NotifyActive(Component* component, bool active);
  void QueueDestroy(GameObject* object);
  void DestroyComponentNow(Component* component);
  void ProcessDestroyed();
  Coroutine StartStep(Component* owner, Routine routine);
  void StopSteps(Component* owner);
  void ResumeSteps();
  bool StepReady(const StepState& step) const;
  template <class F>
  void Guard(Component* component, const char* callback, F&& f);
  template <class F>
  void ForEachLive(const char* callback, F&& f);

  static Engine* ms_current;

  std::unique_ptr<EngineClock> m_clock;
  Application m_application;
  PlayerPrefs m_prefs;
  BuildSettings m_buildSettings;
  ScreenSettings m_screen;
  std::unique_ptr<HttpBackend> m_http;
  std::unique_ptr<Package> m_package;
  std::unique_ptr<UiRenderer> m_renderer;
  CrashReporter m_crashReporter;
  AnalyticsSdk m_analytics;
  MessageChannel m_messages;
  SceneInfo m_scene;
  std::vector<std::shared_ptr<GameObject>> m_roots;
  std::vector<Component*> m_components;         // every attached live component, in attach order
  std::vector<Component*> m_pendingStart;       // awoken, not yet started
  std::vector<std::shared_ptr<GameObject>> m_destroyQueue;
  std::vector<std::shared_ptr<StepState>> m_steps;
  std::vector<std::pair<int, SceneLoadedHandler>> m_sceneLoaded;
  int m_nextSubscription = 1;
  float m_fixedAccumulator = 0;
  double m_lastStepSeconds = 0;
  bool m_shutDown = false;
  bool m_loadingScene = false;  // attach without Awake: the scene's Awake runs once all exist
};

}  // namespace tevo::engine
