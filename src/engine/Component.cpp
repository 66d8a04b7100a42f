/*
 * Tells the engine when a live component is switched on or off, and leaves starting and stopping
 * its steps to the engine.
 */
#include "engine/Component.h"

#include "engine/Engine.h"
#include "engine/ui/Widgets.h"
#include "engine/GameObject.h"
#include "engine/SceneFile.h"

namespace tevo::engine {

void Component::set_enabled(bool enabled) {
  if (m_enabled == enabled) return;
  m_enabled = enabled;
  MarkUiChanged();
  // Before Awake, after destruction or on an object inactive in the hierarchy only the flag
  // changes, and the engine is not told.
  if (m_destroyed || m_gameObject == nullptr || !m_awoken || !m_gameObject->activeInHierarchy()) return;
  if (Engine* engine = Engine::TryGet()) engine->NotifyEnabled(this, enabled);
}

bool Component::isActiveAndEnabled() const {
  return m_enabled && !m_destroyed && m_gameObject != nullptr && m_gameObject->activeInHierarchy();
}

Coroutine Component::StartCoroutine(Routine routine) { return Engine::Get().StartStep(this, std::move(routine)); }

void Component::StopAllCoroutines() { Engine::Get().StopSteps(this); }

void Component::ApplySettings(SettingsReader&) {}

}  // namespace tevo::engine
