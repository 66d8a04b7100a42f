/*
 * Frees a step's coroutine frame together with its state, logs what escapes a step, and gives the
 * waits the engine's frame count and game time.
 */
#include "engine/Coroutine.h"

#include <string>

#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"

namespace tevo::engine {

StepState::~StepState() {
  if (handle) handle.destroy();
}

void Routine::promise_type::unhandled_exception() {
  std::string where = "a step";
  if (state != nullptr && state->owner != nullptr) {
    where = std::string("a step of ") + std::string(state->owner->typeName()) + " on '" +
            state->owner->gameObject().name() + "'";
  }
  try {
    // Rethrowing works here because the coroutine calls this function from inside the handler that
    // caught the exception.
    throw;
  } catch (const std::exception& e) {
    Log::Error("exception in " + where + ": " + e.what());
  } catch (...) {
    Log::Error("exception in " + where + ": unknown exception");
  }
}

namespace detail {
int64_t CurrentFrame() { return Engine::Get().clock().frameCount(); }
double CurrentTime() { return Engine::Get().clock().time(); }
}  // namespace detail

}  // namespace tevo::engine
