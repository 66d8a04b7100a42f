#include "update/ResUpdateState.h"

#include "boot/Logger.h"

namespace tevo {

void ResUpdateState::OnEnter() { Logger::Debug("----------- ResUpdateState OnEnter"); }

void ResUpdateState::OnExit() { Logger::Debug("----------- ResUpdateState OnExit"); }

}  // namespace tevo
