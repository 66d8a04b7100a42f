#include "engine/BackgroundJob.h"

#include <system_error>
#include <utility>

#include "engine/Engine.h"

namespace tevo::engine {

BackgroundJob::~BackgroundJob() { Wait(); }

BackgroundJob& BackgroundJob::operator=(BackgroundJob&& other) noexcept {
  if (this != &other) {
    Wait();
    m_state = std::move(other.m_state);
  }
  return *this;
}

void BackgroundJob::Wait() {
  if (m_state && m_state->thread.joinable()) m_state->thread.join();
}

BackgroundJob BackgroundJob::Start(std::function<void()> work) {
  BackgroundJob job;
  job.m_state = std::make_unique<State>();
  // Shared with the thread, so that the work is still here to run when no thread can be made.
  auto shared = std::make_shared<std::function<void()>>(std::move(work));
  Engine* engine = Engine::TryGet();
  if (engine == nullptr || !engine->clock().isVirtual()) {
    State* state = job.m_state.get();
    try {
      state->thread = std::thread([state, shared] {
        (*shared)();
        state->done.store(true, std::memory_order_release);
      });
      return job;
    } catch (const std::system_error&) {
      // No thread to be had: the work runs here, as on the virtual clock.
    }
  }
  (*shared)();
  job.m_state->done.store(true, std::memory_order_release);
  return job;
}

bool BackgroundJob::isDone() const { return !m_state || m_state->done.load(std::memory_order_acquire); }

}  // namespace tevo::engine
