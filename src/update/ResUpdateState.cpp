#include "update/ResUpdateState.h"

#include "boot/Logger.h"
#include "update/ResPackHelper.h"
#include "update/VersionHelper.h"

namespace tevo {

void ResUpdateState::OnEnter() {
  Logger::Debug("----------- ResUpdateState OnEnter");
  VersionHelper::instance().LoadVersions();
}

// The download list is done with; the counters, tables and groups stay for the game code.
void ResUpdateState::OnExit() {
  Logger::Debug("----------- ResUpdateState OnExit");
  ResPackHelper::instance().ResetDownLoadFiles();
}

}  // namespace tevo
