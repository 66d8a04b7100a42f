#pragma once
// The sample game's entry component. The game state attaches it to the boot object once the six
// metadata images are registered and the code bundle's image has been verified and loaded; from
// here on the downloaded code runs and the start-up layer serves it.
//
// It does what a real game's entry does first, and then ends the run so that a whole launch can
// be watched from start to exit: it reports what the hot-update runtime holds, removes the
// update screen, starts a short timer through the layer's timers and, a few frames after the
// timer fired, quits the application. Its log lines go to the engine's log whatever the layer's
// log switch says, so that scripts and tests can follow the hand-over.

#include <cstdint>
#include <string_view>

#include "engine/Component.h"

namespace SampleGame {

class MainBase final : public tevo::engine::Component {
 public:
  static constexpr float kTimerSeconds = 0.5f;
  static constexpr int32_t kFramesBeforeQuit = 3;  // frames between the timer and the quit

  std::string_view typeName() const override { return "SampleGame.MainBase"; }
  void Start() override;
  void Update() override;

 private:
  void OnTimer();

  int32_t m_framesToQuit = -1;  // -1 until the timer fires; then counts down to the quit
};

}  // namespace SampleGame
