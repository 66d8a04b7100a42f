/*
 * Maps ids to states and runs one at a time. The map and the active pointer share ownership, so
 * replacing or erasing an entry does not end the active state.
 */
#include "boot/StateMachine.h"

#include "boot/SetupAOT.h"
#include "update/GameState.h"
#include "update/ResUpdateState.h"

namespace tevo {

StateMachine& StateMachine::instance() {
  static StateMachine ms_instance;
  return ms_instance;
}

void StateMachine::Initialize() {
  Register(SetupAOT::stateResUpdate, std::make_shared<ResUpdateState>());
  Register(SetupAOT::stateGame, std::make_shared<GameState>());
}

void StateMachine::Register(int type, std::shared_ptr<IState> state) {
  if (type <= 0 || !state) return;
  m_map[type] = std::move(state);
}

void StateMachine::UnRegister(int type) {
  if (type <= 0) return;
  m_map.erase(type);
}

void StateMachine::SetActiveState(int type) {
  auto it = m_map.find(type);
  if (it == m_map.end()) return;
  // Hold the next state: an OnExit may re-register its id.
  std::shared_ptr<IState> next = it->second;
  if (m_active_state) m_active_state->OnExit();
  // Set between the two calls, so activeState() still gives the old state during OnExit and
  // already the new one during OnEnter.
  m_active_state = std::move(next);
  m_active_state->OnEnter();
}

}  // namespace tevo
