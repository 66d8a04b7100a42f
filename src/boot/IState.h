#pragma once
// A launcher state: one of them is active at a time in the state machine, which `Main` ticks every
// frame and every fixed step and informs of scene loads.

namespace tevo {

class IState {
 public:
  virtual ~IState() = default;
  // The state has become the active one.
  virtual void OnEnter() = 0;
  // Another switch replaces it (also when it is switched to again).
  virtual void OnExit() = 0;
  // Once per frame while active.
  virtual void OnUpdate() = 0;
  // Once per fixed step while active, once the CDN list has arrived.
  virtual void OnFixedUpdate() = 0;
  // A scene has loaded; `level` is its build index.
  virtual void OnLevelWasLoaded(int level) = 0;
};

}  // namespace tevo
