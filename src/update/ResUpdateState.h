#pragma once
// The launcher state in which the start-up update runs.

#include "boot/IState.h"

namespace tevo {

class ResUpdateState final : public IState {
 public:
  void OnEnter() override;
  void OnExit() override;
  void OnUpdate() override {}
  void OnFixedUpdate() override {}
  void OnLevelWasLoaded(int) override {}
};

}  // namespace tevo
