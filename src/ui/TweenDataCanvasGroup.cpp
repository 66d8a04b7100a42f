/*
 * Fades by rate times frame time on each update until the countdown runs out, when OnUpdate itself
 * calls EndTween to land on the exact target.
 */
#include "ui/TweenDataCanvasGroup.h"

#include <utility>

#include "engine/Time.h"

namespace tevo {

TweenDataCanvasGroup::TweenDataCanvasGroup(engine::GameObject* target, float src, float end, float time,
                                           Action callback)
    : TweenData(target, engine::Vector3{}, time, std::move(callback)) {
  if (target == nullptr) return;
  engine::CanvasGroup* group = target->GetComponent<engine::CanvasGroup>();
  if (group == nullptr) group = &target->AddComponent<engine::CanvasGroup>();
  m_canvasGroup = group;
  m_end_alpha = end;
  group->set_alpha(src);
  // The base constructor has already made m_time positive; 1 to 0 over 0.5 s gives -2 per second.
  m_delta_alpha = (end - src) / m_time;
}

void TweenDataCanvasGroup::OnUpdate() {
  if (!m_go || !(m_time > 0)) return;
  const float frameTime = engine::Time::deltaTime();
  m_time -= frameTime;
  if (engine::CanvasGroup* group = m_canvasGroup.Get()) group->set_alpha(group->alpha + m_delta_alpha * frameTime);
  if (m_time <= 0) EndTween(true);
}

void TweenDataCanvasGroup::EndTween(bool execute) {
  if (engine::CanvasGroup* group = m_canvasGroup.Get()) group->set_alpha(m_end_alpha);
  m_is_end = true;
  // Zeroed before the callback runs, so a later OnUpdate returns early and the finished state is
  // already visible to the callback.
  m_time = 0;
  if (execute) ExecuteAction("TweenDataCanvasGroup exe action error : {0}");
}

}  // namespace tevo
