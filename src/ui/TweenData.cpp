/*
 * Holds what the concrete tweens share: construction fixes a countdown above zero, CheckEnd tells
 * the list owner when a record is done, and ExecuteAction turns a throwing callback into a log
 * line.
 */
#include "ui/TweenData.h"

#include <exception>
#include <utility>

#include "boot/Format.h"
#include "engine/Log.h"

namespace tevo {

TweenData::TweenData(engine::GameObject* target, const engine::Vector3& begin, const engine::Vector3& end,
                     bool isLocal, float time, Action callback)
    : m_go(target),
      m_begin(begin),
      m_end(end),
      m_is_local(isLocal),
      m_time(time),
      m_maxTime(time),
      m_action(std::move(callback)),
      m_trans(target) {
  // Also catches a duration that is not a number, which would otherwise never count down.
  if (!(m_time > 0)) m_time = 1;
  // Divides by the corrected m_time: 0 to 10 with a time of 0 gives 10 per second.
  m_speed = {(end.x - begin.x) / m_time, (end.y - begin.y) / m_time, (end.z - begin.z) / m_time};
}

TweenData::TweenData(engine::GameObject* target, const engine::Vector3& /*end*/, float time, Action callback)
    : m_go(target), m_time(time), m_maxTime(time), m_action(std::move(callback)), m_trans(target) {
  if (!(m_time > 0)) m_time = 1;
}

bool TweenData::CheckEnd() const { return !m_trans || (m_is_end && !m_loop); }

void TweenData::ExecuteAction(std::string_view errorFormat) {
  if (!m_action) return;
  // The exchange leaves m_action surely empty, which a plain move would not guarantee, and the
  // local keeps the closure alive while it runs.
  const Action action = std::exchange(m_action, nullptr);
  try {
    action();
  } catch (const std::exception& e) {
    engine::Log::Error(Format(errorFormat, e.what()));
  } catch (...) {
    engine::Log::Error(Format(errorFormat, "unknown exception"));
  }
}

}  // namespace tevo
