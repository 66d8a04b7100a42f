#include "ui/TweenDataScale.h"

#include <utility>

#include "engine/Time.h"

namespace tevo {
namespace {

engine::Vector3 Minus(const engine::Vector3& a, const engine::Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// a + b × f per component.
engine::Vector3 AddScaled(const engine::Vector3& a, const engine::Vector3& b, float f) {
  return {a.x + b.x * f, a.y + b.y * f, a.z + b.z * f};
}

engine::RectTransform* RectOf(engine::GameObject* target) {
  return target != nullptr ? &engine::RectTransform::Of(*target) : nullptr;
}

}  // namespace

TweenDataScale::TweenDataScale(engine::GameObject* target, const engine::Vector3& begin, const engine::Vector3& end,
                               bool isLocal, float time, float delay, Action callback, ENUM_TWEEN_MATH etm)
    : TweenData(target, begin, end, isLocal, time, std::move(callback)),
      m_delay(delay),
      m_etm(etm),
      diffVec(Minus(end, begin)),
      m_rect(RectOf(target)) {}

TweenDataScale::TweenDataScale(engine::GameObject* target, const engine::Vector3& firstScale,
                               const engine::Vector3& lastScale, float time, Action callback, ENUM_TWEEN_MATH etm)
    : TweenData(target, lastScale, time, std::move(callback)),
      loopCount(1),
      cache_MidScale(firstScale),
      m_etm(etm),
      m_rect(RectOf(target)) {
  if (engine::RectTransform* rect = m_rect.Get()) m_begin = rect->localScale;
  m_end = lastScale;
  diffVec = Minus(firstScale, m_begin);
}

TweenDataScale::TweenDataScale(engine::GameObject* target, const engine::Vector3& begin, const engine::Vector3& end,
                               float time, Action callback, bool loop, ENUM_TWEEN_MATH etm, float delay)
    : TweenData(target, begin, end, true, time, std::move(callback)),
      m_delay(delay),
      isLoop(loop),
      m_etm(etm),
      diffVec(Minus(end, begin)),
      m_rect(RectOf(target)) {}

void TweenDataScale::SetScale(const engine::Vector3& scale) const {
  if (engine::RectTransform* rect = m_rect.Get()) rect->localScale = scale;
}

void TweenDataScale::OnUpdate() {
  if (!m_rect) return;
  if (num == -1) {
    EndTween(true);
    num = 0;
  }
  if (m_time > 0) {
    const float frameTime = engine::Time::deltaTime();
    m_delay -= frameTime;
    if (m_delay > 0) return;
    // The frame in which the delay runs out advances the tween too.
    m_time -= frameTime;
    if (m_time <= 0) {
      SetScale(AddScaled(m_begin, diffVec, symbol));
      if (num >= 1) {
        EndTween(true);
      } else {
        num = -2;  // ended in its first step: the finish comes one step later
      }
    } else {
      // Eased over the time actually counted down, so that a duration not above 0 (1 s) does not
      // divide by zero.
      const float legTime = LegTime();
      const float v = TweenMath::GetValue(m_etm, legTime - m_time, legTime);
      SetScale(AddScaled(m_begin, diffVec, v * symbol));
    }
  }
  num += 1;
}

void TweenDataScale::EndTween(bool execute) {
  if (isLoop) {
    // Back the same distance from wherever the leg stopped; the start delay is not applied again.
    if (engine::RectTransform* rect = m_rect.Get()) m_begin = rect->localScale;
    symbol = static_cast<int16_t>(-symbol);
    m_time = LegTime();
    return;
  }
  if (loopCount <= 0) {
    SetScale(m_end);
    m_is_end = true;
    m_time = 0;
    if (execute) ExecuteAction("TweenDataScale exe action error : {0}");
    return;
  }
  // The next leg runs from the middle scale in the next frame steps; the scale is not touched here.
  m_begin = cache_MidScale;
  loopCount -= 1;
  m_time = LegTime();
  diffVec = Minus(m_end, cache_MidScale);
}

}  // namespace tevo
