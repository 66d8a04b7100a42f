#pragma once
// A linear fade of an object's opacity group (added when the object has none) to a target
// opacity. The fade is incremental: each frame adds its share to whatever opacity the group has
// at that moment, and the finish sets the target opacity exactly. See TweenData.h for the rules
// of all tweens.

#include "engine/Object.h"
#include "engine/ui/Widgets.h"
#include "ui/TweenData.h"

namespace tevo {

class TweenDataCanvasGroup final : public TweenData {
 public:
  // Sets the opacity to `src` at once and fades it to `end` over `time` seconds.
  TweenDataCanvasGroup(engine::GameObject* target, float src, float end, float time, Action callback);

  void OnUpdate() override;
  void EndTween(bool execute) override;

 private:
  engine::Ref<engine::CanvasGroup> m_canvasGroup;
  float m_end_alpha = 0;    // target opacity
  float m_delta_alpha = 0;  // opacity change per second
};

}  // namespace tevo
