#pragma once
// The launcher state that loads the game code and hands over to it.

#include "boot/IState.h"

namespace tevo {

class GameState final : public IState {
 public:
  void OnEnter() override;
  void OnExit() override {}
  void OnUpdate() override {}
  void OnFixedUpdate() override {}
  void OnLevelWasLoaded(int) override {}
};

}  // namespace tevo
