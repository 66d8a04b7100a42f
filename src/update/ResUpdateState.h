#pragma once
// The launcher state in which the start-up update runs.

#include "boot/IState.h"

namespace tevo {

class ResUpdateState final : public IState {
 public:
  void OnEnter() override;
  void OnExit() override;
  // Shows the update screen's network-error state while the update has failed.
  void OnUpdate() override;
  void OnFixedUpdate() override {}
  void OnLevelWasLoaded(int) override {}
};

}  // namespace tevo
