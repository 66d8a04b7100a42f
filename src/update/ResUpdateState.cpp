#include "update/ResUpdateState.h"

#include "boot/Logger.h"
#include "ui/UpdateCodeAndResources.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo {

void ResUpdateState::OnEnter() {
  Logger::Debug("----------- ResUpdateState OnEnter");
  VersionHelper::instance().LoadVersions();
}

void ResUpdateState::OnUpdate() {
  if (ResUpdateHelper::instance().state() == UpdateState::StateNetAnomaly) {
    UpdateCodeAndResources::SetState(UpdateCodeAndResources::State::StateNetError);
  }
}

// The download list is done with; the counters, tables and groups stay for the game code.
void ResUpdateState::OnExit() {
  Logger::Debug("----------- ResUpdateState OnExit");
  ResPackHelper::instance().ResetDownLoadFiles();
}

}  // namespace tevo
