#pragma once
// Components: behaviour attached to a scene object, called by the frame loop.
//
// Callbacks, all on the main thread:
// - `Awake` when the component is created on an active object (or when its object first becomes
//   active); for a scene file, after every component of the scene has been created;
// - `Start` once, before the component's first frame, after every component of its scene has
//   been created;
// - `FixedUpdate` per fixed step (0.02 s of accumulated frame time), `Update` per frame, then the
//   resumable steps, then `LateUpdate`;
// - `OnApplicationPause(paused)`, `OnApplicationQuit`, `OnEnable`, `OnDisable`, `OnDestroy`.
// Only components that are enabled and on an object active in the hierarchy get frame callbacks.
// Anything a callback throws is caught by the engine, logged as an error, and the frame goes on.

#include <string_view>

#include "engine/Coroutine.h"
#include "engine/Object.h"

namespace tevo::engine {

class GameObject;
class SettingsReader;

class Component : public Object {
 public:
  GameObject& gameObject() const { return *m_gameObject; }
  bool enabled() const { return m_enabled; }
  void set_enabled(bool enabled);
  bool isActiveAndEnabled() const;

  // Starts `routine` as a resumable step of this component: it runs at once up to its first wait,
  // then the engine resumes it once per frame when its wait is over. It ends with the component.
  Coroutine StartCoroutine(Routine routine);
  // Ends every step of this component at once; a step that calls it on its own component runs on
  // to its next wait and ends there.
  void StopAllCoroutines();

  // The name the component type is registered under (for logs).
  virtual std::string_view typeName() const { return "Component"; }
  // Settings of the component in a scene file; throws SceneError on a bad value.
  virtual void ApplySettings(SettingsReader& settings);

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationQuit() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}

 private:
  friend class GameObject;
  friend class Engine;
  GameObject* m_gameObject = nullptr;
  bool m_enabled = true;
  bool m_awoken = false;
  bool m_started = false;
  bool m_enableNotified = false;  // OnEnable ran and OnDisable has not yet
  bool m_destroyNotified = false;  // its end-of-frame OnDisable/OnDestroy have run
};

}  // namespace tevo::engine
