/*
 * Drives the life of all components: objects are attached, awakened, started, updated each frame
 * and finally destroyed, and every callback passes through one exception barrier. Changes asked
 * for in the middle of a pass are mostly deferred: new components wait in a start list, doomed
 * objects in a queue, and stopped coroutines stay listed with a done mark until a sweep. The
 * component lists and the step owners are raw pointers, while the object tree and the destroy
 * queue hold the ownership, so those pointers must be dropped before the objects are released.
 * Code that walks a list which callbacks can extend goes by index, not by iterator.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/Camera.h"
#include "engine/Component.h"
#include "engine/EventSystem.h"
#include "engine/FileSystem.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/SceneFile.h"
#include "engine/ui/Widgets.h"

namespace tevo::engine {

Engine* Engine::ms_current = nullptr;

namespace {

// Called from the constructor's initializer list, so that the folder exists before the application
// state and the preference store receive their paths. A failure is logged and construction carries
// on.
std::filesystem::path PrepareDataFolder(const std::filesystem::path& dataPath) {
  if (auto r = FileSystem::CreateDirectories(dataPath); !r) Log::Error("data folder: " + r.error);
  return dataPath;
}

}  // namespace

void RegisterEngineComponents() {
  auto& registry = ComponentRegistry::Global();
  registry.Register<Camera>("Camera");
  registry.Register<EventSystem>("EventSystem");
  RegisterWidgetComponents();
}

// Members are initialized in the order the class declares them, and two steps rely on it: the data
// folder is made by m_application's initializer before m_prefs gets a path inside it, and
// m_buildSettings is filled before m_http reads "caBundle" from it. ms_current is still null
// during all of this, so a member's constructor must not call Engine::Get().
Engine::Engine(EngineOptions options)
    : m_clock(options.virtualClock ? EngineClock::CreateVirtual(options.frameTime, options.startUtcTicks)
                                   : EngineClock::CreateReal()),
      m_application(PrepareDataFolder(options.dataPath), options.packagePath, options.deviceModel,
                    options.randomSeed),
      m_prefs(options.dataPath / "prefs.json"),
      m_buildSettings(std::move(options.buildSettings)),
      m_screen(options.screen),
      m_http(options.http ? std::move(options.http) : CreateCurlHttpBackend(m_buildSettings.Get("caBundle"))),
      m_package(options.package ? std::move(options.package) : Package::Empty()) {
  if (ms_current != nullptr) {
    std::fprintf(stderr, "fatal: a second engine was started while one is running\n");
    std::abort();
  }
  ms_current = this;
  RegisterEngineComponents();
  if (options.drawUi) m_renderer = CreateSdlUiRenderer(*m_package, m_buildSettings.Get("uiFont"));
}

std::vector<uint8_t> Engine::CaptureScreenPng(PngPixels pixels) {
  // A renderer made here stays, so from then on Step also renders at the end of each frame, even
  // with drawUi off.
  if (!m_renderer) m_renderer = CreateSdlUiRenderer(*m_package, m_buildSettings.Get("uiFont"));
  m_renderer->Render();
  return m_renderer->EncodePng(pixels);
}

Engine::~Engine() {
  // Runs while ms_current is still set, because quit and destroy callbacks may call Engine::Get().
  Shutdown();
  m_steps.clear();
  ms_current = nullptr;
}

Engine& Engine::Get() {
  if (ms_current == nullptr) {
    std::fprintf(stderr, "fatal: the engine is used before it was started\n");
    std::abort();
  }
  return *ms_current;
}

// An exception ends only the callback that threw it; the pass goes on with the next component. The
// handlers read the component and its object after `f` has returned, so both must outlive the
// call.
template <class F>
void Engine::Guard(Component* component, const char* callback, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Log::Error("exception in " + std::string(component->typeName()) + "." + callback + " on '" +
               component->gameObject().name() + "': " + e.what());
  } catch (...) {
    Log::Error("exception in " + std::string(component->typeName()) + "." + callback + " on '" +
               component->gameObject().name() + "': unknown exception");
  }
}

// Runs `f` on every started, enabled component of an active object. Components attached during
// the pass are left for the next frame (they have not started yet).
template <class F>
void Engine::ForEachLive(const char* callback, F&& f) {
  // An index stays valid when a callback attaches a component and the vector reallocates, which an
  // iterator would not.
  const size_t n = m_components.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = m_components[i];
    if (!c->m_started || !c->isActiveAndEnabled()) continue;
    Guard(c, callback, [&] { f(*c); });
  }
}

// ---- scene -------------------------------------------------------------------------------------

void Engine::AddRoot(std::shared_ptr<GameObject> object) { m_roots.push_back(std::move(object)); }

// Hands the scene's ownership to the caller, or returns null when the object is not a root. The
// remaining roots keep their order.
std::shared_ptr<GameObject> Engine::TakeRoot(GameObject* object) {
  auto it = std::find_if(m_roots.begin(), m_roots.end(), [object](const auto& r) { return r.get() == object; });
  if (it == m_roots.end()) return nullptr;
  auto taken = std::move(*it);
  m_roots.erase(it);
  return taken;
}

void Engine::Register(Component* component) {
  m_components.push_back(component);
  // Outside a scene load, Awake has run by the time this returns. During a load, LoadScene calls
  // Awaken itself once the whole tree is built.
  if (!m_loadingScene) Awaken(component);
}

// Does nothing for a component that is already awake, destroyed or on an inactive object; the last
// kind comes back through NotifyActive when its object is activated. The flag is set before the
// callback, so an Awake that leads back here cannot run twice.
void Engine::Awaken(Component* c) {
  if (c->m_awoken || c->IsDestroyed() || !c->gameObject().activeInHierarchy()) return;
  c->m_awoken = true;
  Guard(c, "Awake", [c] { c->Awake(); });
  // Awake may have destroyed its own object, in which case neither OnEnable nor Start should
  // follow.
  if (c->IsDestroyed()) return;
  if (c->m_enabled) {
    c->m_enableNotified = true;
    Guard(c, "OnEnable", [c] { c->OnEnable(); });
  }
  // A disabled component is queued too: Step passes over it until it is enabled, so Start can come
  // many frames after Awake.
  m_pendingStart.push_back(c);
}

// m_enableNotified remembers which callback went out last, so repeating the same state sends
// nothing and an OnDisable needs an earlier OnEnable.
void Engine::NotifyEnabled(Component* c, bool enabled) {
  if (enabled && !c->m_enableNotified) {
    c->m_enableNotified = true;
    Guard(c, "OnEnable", [c] { c->OnEnable(); });
  } else if (!enabled && c->m_enableNotified) {
    c->m_enableNotified = false;
    Guard(c, "OnDisable", [c] { c->OnDisable(); });
  }
}

// The first activation goes through Awaken, which sends OnEnable itself. Later changes of the
// object count as enabling or disabling, but only for components whose own flag is on.
void Engine::NotifyActive(Component* c, bool active) {
  if (c->IsDestroyed()) return;
  if (active && !c->m_awoken) {
    Awaken(c);
  } else if (c->m_awoken && c->m_enabled) {
    NotifyEnabled(c, active);
  }
}

void Engine::QueueDestroy(GameObject* object) {
  // The queue shares ownership, so the object stays in memory until ProcessDestroyed has sent its
  // callbacks.
  m_destroyQueue.push_back(std::static_pointer_cast<GameObject>(object->shared_from_this()));
}

// Works in three stages: callbacks for every queued subtree, then removal from the raw-pointer
// lists, then release of the objects. IsDestroyed is asked during the second stage, so the objects
// must still exist at that point.
void Engine::ProcessDestroyed() {
  if (m_destroyQueue.empty()) return;
  // OnDestroy may destroy further objects: they join the queue and are handled in this pass.
  for (size_t i = 0; i < m_destroyQueue.size(); ++i) {
    // The list grows while it is walked, which gives a breadth-first order: a parent's components
    // are notified before those of its children.
    std::vector<GameObject*> subtree{m_destroyQueue[i].get()};
    for (size_t k = 0; k < subtree.size(); ++k) {
      for (const auto& child : subtree[k]->m_children) subtree.push_back(child.get());
    }
    for (GameObject* object : subtree) {
      for (size_t k = 0; k < object->m_components.size(); ++k) {
        Component* c = object->m_components[k].get();
        // A child destroyed earlier in the frame than its parent is met again below the parent.
        if (c->m_destroyNotified) continue;
        c->m_destroyNotified = true;
        if (c->m_enableNotified) {
          c->m_enableNotified = false;
          Guard(c, "OnDisable", [c] { c->OnDisable(); });
        }
        // OnDestroy answers Awake, so a component that never woke goes without it.
        if (c->m_awoken) Guard(c, "OnDestroy", [c] { c->OnDestroy(); });
        StopSteps(c);
      }
    }
  }
  std::erase_if(m_components, [](Component* c) { return c->IsDestroyed(); });
  std::erase_if(m_pendingStart, [](Component* c) { return c->IsDestroyed(); });
  std::erase_if(m_steps, [](const auto& s) { return s->done; });
  // Later requests land in the emptied member and wait for the next pass, while this local copy
  // keeps every object alive through the loop below. That is why m_parent can still be followed
  // when the parent was queued as well.
  auto queue = std::move(m_destroyQueue);
  m_destroyQueue.clear();
  for (auto& object : queue) {
    if (GameObject* parent = object->m_parent) {
      auto& siblings = parent->m_children;
      std::erase_if(siblings, [&](const auto& c) { return c == object; });
    } else {
      TakeRoot(object.get());
    }
  }
}

// In Single mode the old roots are still listed while the new scene awakens; they leave m_roots in
// ProcessDestroyed.
void Engine::LoadScene(SceneDescription&& scene, LoadSceneMode mode) {
  if (mode == LoadSceneMode::Single) {
    for (const auto& root : m_roots) {
      if (!root->m_dontDestroyOnLoad) GameObject::Destroy(root.get());
    }
  }
  std::vector<Component*> created;
  m_loadingScene = true;
  std::function<void(SceneDescription::Node&, GameObject*)> build = [&](SceneDescription::Node& node,
                                                                         GameObject* parent) {
    GameObject& object = GameObject::Create(node.name, parent);
    object.set_tag(node.tag);
    // Written directly, before anything is attached, so no activation callback is involved; Awaken
    // later skips the components of an inactive node.
    object.m_activeSelf = node.active;
    for (auto& component : node.components) created.push_back(&object.Attach(std::move(component)));
    for (auto& child : node.children) build(child, &object);
  };
  for (auto& node : scene.objects) build(node, nullptr);
  m_loadingScene = false;
  for (Component* c : created) Awaken(c);

  // Set after the Awake calls, which therefore still see the previous scene in activeScene().
  m_scene = {scene.name, scene.buildIndex};
  // Handlers may subscribe or unsubscribe while they run. The copy keeps the loop valid, and such
  // changes count from the next load on: a handler removed by an earlier one is still called this
  // time.
  const auto subscribers = m_sceneLoaded;
  for (const auto& [id, handler] : subscribers) {
    try {
      handler(m_scene, mode);
    } catch (const std::exception& e) {
      Log::Error(std::string("exception in a scene-loaded handler: ") + e.what());
    } catch (...) {
      Log::Error("exception in a scene-loaded handler: unknown exception");
    }
  }
}

void Engine::LoadSceneFile(const std::filesystem::path& file, LoadSceneMode mode) {
  LoadScene(SceneDescription::LoadFromFile(file, ComponentRegistry::Global()), mode);
}

int Engine::SubscribeSceneLoaded(SceneLoadedHandler handler) {
  m_sceneLoaded.emplace_back(m_nextSubscription, std::move(handler));
  return m_nextSubscription++;
}

void Engine::UnsubscribeSceneLoaded(int subscription) {
  std::erase_if(m_sceneLoaded, [subscription](const auto& s) { return s.first == subscription; });
}

// ---- resumable steps ---------------------------------------------------------------------------

namespace {

// Ends a step and frees its frame. A step that is running (its body or its wait condition is on
// the stack, and may be what stops it) is only marked; whoever runs it finishes it once it is back.
void Finish(StepState& step) {
  // Marked before the frame is destroyed, since the destructors of its locals may call StopSteps,
  // which skips steps that are done.
  step.done = true;
  if (step.running) return;
  if (step.handle) {
    step.handle.destroy();
    step.handle = {};
  }
  step.wait = {};
}

void Resume(StepState& step) {
  // Cleared before resuming, not after, because the body sets its next wait when it suspends.
  step.wait = {};
  step.running = true;
  step.handle.resume();  // exceptions end in the promise, which logs them
  step.running = false;
  if (step.done || step.handle.done()) Finish(step);
}

}  // namespace

// Runs the body at once up to its first suspension, inside the caller's frame. The step is linked
// to its promise and listed before that, so the body can already be stopped through its owner. The
// local shared pointer keeps the state valid if the list grows meanwhile. An empty routine gives
// an empty Coroutine.
Coroutine Engine::StartStep(Component* owner, Routine routine) {
  auto handle = routine.Release();
  if (!handle) return {};
  auto state = std::make_shared<StepState>();
  state->handle = handle;
  state->owner = owner;
  handle.promise().state = state.get();
  m_steps.push_back(state);
  Resume(*state);
  return Coroutine(std::move(state));
}

void Engine::StopSteps(Component* owner) {
  // A frame's locals may start steps as they go: index the list afresh each time.
  for (size_t i = 0; i < m_steps.size(); ++i) {
    // Refers to the shared state, not to the vector slot, so it survives growth of the list.
    // Finished entries stay listed until ResumeSteps or ProcessDestroyed erases them.
    StepState& step = *m_steps[i];
    if (step.owner == owner && !step.done) Finish(step);
  }
}

bool Engine::StepReady(const StepState& step) const {
  // Whatever it waits for, a step goes on in a later frame than the one it stopped in: a step
  // started in Update never runs twice in that frame.
  if (m_clock->frameCount() <= step.wait.frame) return false;
  switch (step.wait.kind) {
    case StepWait::Kind::None: return true;
    case StepWait::Kind::Frame: return true;
    case StepWait::Kind::Seconds: return m_clock->time() >= step.wait.resumeAt;
    case StepWait::Kind::Until: return step.wait.until();
    // The awaited step's place in the list matters: if it finishes earlier in the same pass, the
    // waiting step can go on in this frame, otherwise in the next one. A null step counts as
    // finished.
    case StepWait::Kind::Step: return !step.wait.step || step.wait.step->done;
  }
  return true;
}

void Engine::ResumeSteps() {
  // Steps started during the pass have already run their first part in StartStep and are looked at
  // from the next frame on.
  const size_t n = m_steps.size();
  bool anyDone = false;
  for (size_t i = 0; i < n; ++i) {
    StepState* step = m_steps[i].get();  // the list may grow while a step runs
    if (step->done) {
      anyDone = true;
      continue;
    }
    // An owner destroyed earlier in this frame is still in memory until ProcessDestroyed, so it
    // can be asked; its steps end here instead of running once more.
    if (step->owner->IsDestroyed()) {
      Finish(*step);
      anyDone = true;
      continue;
    }
    bool ready = false;
    step->running = true;
    // The condition is called from here, outside the coroutine body, so the promise cannot catch
    // what it throws.
    try {
      ready = StepReady(*step);
    } catch (const std::exception& e) {
      Log::Error(std::string("exception in the wait condition of a step: ") + e.what());
      step->done = true;
    } catch (...) {
      Log::Error("exception in the wait condition of a step: unknown exception");
      step->done = true;
    }
    step->running = false;
    if (step->done) {
      Finish(*step);  // failed, or stopped by its own condition
    } else if (ready) {
      Resume(*step);
    }
    anyDone = anyDone || step->done;
  }
  if (anyDone) std::erase_if(m_steps, [](const auto& s) { return s->done; });
}

// ---- frame loop --------------------------------------------------------------------------------

void Engine::Step() {
  const auto began = std::chrono::steady_clock::now();
  m_clock->BeginFrame();
  m_http->OnFrame(m_clock->time());
  m_messages.Deliver();
  m_analytics.OnFrame();

  // Start: components created so far (a scene's components all exist by now). Components that
  // are attached by a Start are started in the same pass.
  for (size_t i = 0; i < m_pendingStart.size(); ++i) {
    Component* c = m_pendingStart[i];
    if (c->m_started || !c->isActiveAndEnabled()) continue;
    c->m_started = true;
    Guard(c, "Start", [c] { c->Start(); });
  }
  if (!m_pendingStart.empty()) {
    // Components that are disabled or inactive stay in the list and are tried again next frame.
    std::erase_if(m_pendingStart, [](Component* c) { return c->m_started || c->IsDestroyed(); });
  }

  // The remainder carries over between frames. With a step of 0.02 s, a frame of 0.05 s runs
  // FixedUpdate twice and leaves 0.01 s, while a first frame of 0.016 s runs it not at all.
  m_fixedAccumulator += m_clock->deltaTime();
  while (m_fixedAccumulator >= kFixedDeltaTime) {
    m_fixedAccumulator -= kFixedDeltaTime;
    ForEachLive("FixedUpdate", [](Component& c) { c.FixedUpdate(); });
  }
  ForEachLive("Update", [](Component& c) { c.Update(); });
  ResumeSteps();
  ForEachLive("LateUpdate", [](Component& c) { c.LateUpdate(); });
  ProcessDestroyed();
  if (m_renderer) m_renderer->Render();
  m_lastStepSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

int64_t Engine::Run(int64_t frames) {
  int64_t count = 0;
  auto next = std::chrono::steady_clock::now();
  while (!m_application.quitRequested() && (frames == 0 || count < frames)) {
    Step();
    ++count;
    if (!m_clock->isVirtual()) {
      const int fps = m_application.targetFrameRate() > 0 ? m_application.targetFrameRate() : 30;
      // The deadline advances from the previous deadline, not from the moment of waking, so
      // oversleeping does not add up. At 30 frames per second it moves by about 33.3 ms: a frame
      // of 10 ms sleeps for the remaining 23 ms or so, and one of 40 ms starts a new schedule from
      // now.
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps));
      const auto now = std::chrono::steady_clock::now();
      if (next > now) {
        std::this_thread::sleep_until(next);
      } else {
        next = now;  // behind: don't try to catch up with a burst of frames
      }
    }
  }
  return count;
}

void Engine::SetPaused(bool paused) {
  // Components that have not had their Start yet are passed over, like disabled ones.
  ForEachLive("OnApplicationPause", [paused](Component& c) { c.OnApplicationPause(paused); });
}

void Engine::Shutdown() {
  if (m_shutDown) return;
  // Set first, so a callback below that calls Shutdown again returns at once.
  m_shutDown = true;
  const size_t n = m_components.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = m_components[i];
    // Being awake is enough here: unlike OnApplicationPause, this also reaches disabled components
    // and those on inactive objects.
    if (c->m_awoken && !c->IsDestroyed()) Guard(c, "OnApplicationQuit", [c] { c->OnApplicationQuit(); });
  }
  m_analytics.OnQuit();
  // An OnDestroy may make new objects; they go the same way, for a few rounds. Whatever is still
  // left then goes without callbacks, and no list keeps a pointer to it.
  for (int round = 0; round < 4 && !m_roots.empty(); ++round) {
    for (const auto& root : m_roots) GameObject::Destroy(root.get());
    ProcessDestroyed();
  }
  // Frames are destroyed while the remaining objects still exist, because their locals may refer
  // to them.
  for (const auto& step : m_steps) Finish(*step);
  m_steps.clear();
  m_components.clear();
  m_pendingStart.clear();
  m_roots.clear();
  m_renderer.reset();
}

}  // namespace tevo::engine
