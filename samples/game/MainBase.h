#pragma once
// The sample game's entry component. The game state attaches it to the boot object once the six
// metadata images are registered and the code bundle's image has been verified and loaded; from
// here on the downloaded code runs and the start-up layer serves it.
//
// It does what a real game's entry does first, and then ends the run so that a whole launch can
// be watched from start to exit: it reports what the hot-update runtime holds, fades the update
// screen out with the layer's opacity tween and removes it, scales its logo in with a scale tween,
// starts a short timer through the layer's timers and, a few frames after the timer fired and
// both tweens finished, quits the application. In a build with the publisher SDK it also logs in
// through the layer's SDK facade and, once logged in, pays for a sample order; the run then ends
// only after the payment's result (or the login's failure) has come back. Its log lines go to the engine's log whatever the layer's
// log switch says, so that scripts and tests can follow the hand-over.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Component.h"

namespace SampleGame {

class MainBase final : public tevo::engine::Component {
 public:
  static constexpr float kTimerSeconds = 0.5f;
  static constexpr int32_t kFramesBeforeQuit = 3;  // frames between the timer and the quit
  static constexpr float kFadeSeconds = 0.3f;      // the update screen's fade
  static constexpr float kLogoDelay = 0.1f;        // the logo starts to grow after this
  static constexpr float kLogoSeconds = 0.3f;      // and is at full size this much later

  std::string_view typeName() const override { return "SampleGame.MainBase"; }
  void Start() override;
  void Update() override;

 private:
  void OnTimer();
  // A tween finished; the run may end once both have and the timer fired.
  void OnTweenDone(const char* what);
  void ArmQuit();
  // Login, then payment, through the SDK facade; each result is logged.
  void StartSdkRound();
  void OnLoggedIn(const std::string& openid);
  void EndSdkRound();

  bool m_timerFired = false;
  int32_t m_tweensRunning = 0;
  bool m_sdkRoundOpen = false;  // a login or payment has not answered yet
  int32_t m_framesToQuit = -1;  // -1 until the timer fired and the tweens are done; then counts down
};

}  // namespace SampleGame
