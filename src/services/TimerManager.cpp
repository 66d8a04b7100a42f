#include "services/TimerManager.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "engine/Time.h"

namespace tevo {

TimerManager& TimerManager::instance() {
  static TimerManager ms_instance;
  return ms_instance;
}

std::shared_ptr<Timer> TimerManager::AddTimer(float time, std::function<void()> handle, bool loop, int count) {
  return Add(time, std::move(handle), std::string(), loop, count);
}

std::shared_ptr<Timer> TimerManager::AddTimerByName(float time, std::function<void()> handle,
                                                    const std::string& name, bool loop, int count) {
  return Add(time, std::move(handle), name, loop, count);
}

std::shared_ptr<Timer> TimerManager::Add(float time, std::function<void()>&& handle, std::string name, bool loop,
                                         int count) {
  if (!handle) return nullptr;
  if (time == 0) {
    // Runs now, under the same guard and log as a timer's run.
    Timer once;
    once.handle = std::move(handle);
    once.Execute();
    return nullptr;
  }
  auto timer = std::make_shared<Timer>();
  timer->maxTime = time;
  timer->time = time;
  timer->handle = std::move(handle);
  timer->loop = loop;
  timer->loopCount = count;
  timer->name = std::move(name);
  m_timers.push_back(timer);
  return timer;
}

void TimerManager::OnUpdate() {
  isUpdating = true;
  // The frame time is fixed for the whole frame, so it is read once. The clock's delta is read per
  // timer: a callback may feed the clock in the middle of the pass.
  const float frameTime = engine::Time::deltaTime();
  // Newest first, over the timers that exist now: callbacks append behind `i` and never shrink
  // the list (a stop only marks), so `i` stays valid across every call below. An ended timer is
  // erased in place, which keeps the list exact for stops by name made later in the same pass; it
  // costs a shift of the newer timers, paid only on the tick a timer ends.
  for (size_t i = m_timers.size(); i-- > 0;) {
    Timer& timer = *m_timers[i];
    timer.CountDown(frameTime);
    if (timer.time > 0 || timer.loopCount == 0) continue;
    if (!timer.isRemove) {
      timer.Execute();
      if (!timer.isRemove && timer.loop && timer.loopCount != 0) {
        timer.time = timer.maxTime;
        if (timer.loopCount > 0) --timer.loopCount;
        continue;
      }
    }
    timer.handle = nullptr;
    m_timers.erase(m_timers.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Marked timers go whether they were due or not; this also catches those the game code marked
  // directly on its record.
  std::erase_if(m_timers, [](const std::shared_ptr<Timer>& timer) { return timer->isRemove; });
  isUpdating = false;
}

std::vector<std::shared_ptr<Timer>>::iterator TimerManager::FindByName(const std::string& name) {
  return std::find_if(m_timers.begin(), m_timers.end(),
                      [&name](const std::shared_ptr<Timer>& timer) { return timer->name == name; });
}

void TimerManager::StopTimerByName(const std::string& name) {
  auto found = FindByName(name);
  if (found == m_timers.end()) return;
  if (isUpdating) {
    (*found)->isRemove = true;
  } else {
    (*found)->handle = nullptr;
    m_timers.erase(found);
  }
}

void TimerManager::ForceStopTimerByName(const std::string& name) {
  auto found = FindByName(name);
  if (found != m_timers.end()) (*found)->isRemove = true;
}

void TimerManager::Clear() {
  assert(!isUpdating && "TimerManager::Clear during OnUpdate");
  m_timers.clear();
}

}  // namespace tevo
