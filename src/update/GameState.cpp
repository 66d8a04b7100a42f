#include "update/GameState.h"

#include "boot/Logger.h"

namespace tevo {

void GameState::OnEnter() { Logger::Debug("----------- GameState OnEnter"); }

}  // namespace tevo
