#pragma once
// The launcher's state machine: integer ids to states, one active at a time.
//
// The layer registers the resource-update state (id 1) and the game state (id 2); the game code
// may register and switch to more. A switch runs the old state's OnExit, then the new one's
// OnEnter, and completes before the call returns, also when a state switches from its own
// OnUpdate. States stay alive while registered or active.

#include <map>
#include <memory>

#include "boot/IState.h"

namespace tevo {

class StateMachine {
 public:
  static StateMachine& instance();

  // The active state, or nullptr before the first switch.
  IState* activeState() const { return m_active_state.get(); }

  // Registers new resource-update and game states under their ids, replacing earlier ones; the
  // active state is left as it is.
  void Initialize();
  // Registers `state` under `type`, replacing the state there; nothing for an id below 1 or no state.
  void Register(int type, std::shared_ptr<IState> state);
  // Removes the registration of `type`; the active state stays active even when it is this one.
  void UnRegister(int type);
  // Switches to the state registered under `type`; nothing when there is none.
  void SetActiveState(int type);

 private:
  std::shared_ptr<IState> m_active_state;
  std::map<int, std::shared_ptr<IState>> m_map;
};

}  // namespace tevo
